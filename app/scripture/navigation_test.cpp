#include "app/scripture/navigation.h"

#include <gtest/gtest.h>

#include "app/scripture/utterance.h"

namespace vantora::scripture {
namespace {

using Kind = NavigationCommand::Kind;
const ReferenceContext NONE{};
const ReferenceContext JOHN_3{"John", 3};

std::string describe(const std::vector<NavigationMatch>& ms) {
  std::string s;
  for (const auto& m : ms) {
    if (!s.empty()) s += "; ";
    switch (m.command.kind) {
      case Kind::NextVerse: s += "next verse"; break;
      case Kind::PreviousVerse: s += "previous verse"; break;
      case Kind::GoToVerse: s += "verse " + std::to_string(m.command.number); break;
      case Kind::NextChapter: s += "next chapter"; break;
      case Kind::PreviousChapter: s += "previous chapter"; break;
      case Kind::GoToChapter: s += "chapter " + std::to_string(m.command.number); break;
    }
  }
  return s;
}

TEST(Navigation, SpokenCommands) {
  struct Case {
    const char* text;
    const ReferenceContext* context;
    const char* expected;
  } cases[] = {
      {"Next verse.", &NONE, "next verse"},
      {"Next verse, next verse.", &NONE, "next verse; next verse"},
      {"Next scripture", &NONE, "next verse"},
      {"next verse chapter", &NONE, ""},
      {"Go back.", &NONE, "previous verse"},
      {"Go back a chapter", &NONE, "previous chapter"},
      {"Go forward one verse", &NONE, "next verse"},
      {"Could you please go to the next one?", &NONE, "next verse"},
      {"the next one was hard", &NONE, ""},
      {"go back a little bit", &NONE, "previous verse"},
      {"go back a little bit.", &NONE, "previous verse"},
      {"go back a little bit further", &NONE, ""},
      {"Go back to 13.", &NONE, "verse 13"},
      {"back to 12.", &NONE, "verse 12"},
      {"Back to 200.", &NONE, ""},
      {"back to 13", &NONE, ""},
      {"back to 12 of John", &NONE, ""},
      {"verse 0", &NONE, ""},
      {"verse twelve", &NONE, "verse 12"},
      {"Chapter 4.", &NONE, "chapter 4"},
      {"chapter 3", &NONE, "chapter 3"},
      {"I love chapter 4.", &NONE, ""},
      {"So turn with me to chapter 4", &NONE, "chapter 4"},
      {"Verse 5 of John", &NONE, ""},
      {"John 3:16, next verse", &NONE, "next verse"},
      {"Next verse, John 3:16", &NONE, ""},
      {"Go to verse 12.", &JOHN_3, ""},
      {"", &NONE, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(find_navigation_command(c.text, std::nullopt, *c.context)), c.expected) << c.text;
}

TEST(Navigation, WiderTextAndOffsets) {
  auto plain = find_navigation_command("Next verse.", std::nullopt, NONE);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].start, 0u);
  EXPECT_EQ(plain[0].end, 10u);
  EXPECT_EQ(describe(find_navigation_command("Next verse", std::string_view("John 3:16. Next verse"), NONE)),
            "next verse");
  EXPECT_EQ(describe(find_navigation_command("Next verse", std::string_view("Next verse is John 3:16"), NONE)), "");

  auto last = find_last_navigation_command("Next verse. Go back.");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->command.kind, Kind::PreviousVerse);
  EXPECT_EQ(last->start, 12u);
  EXPECT_EQ(last->end, 19u);
  EXPECT_FALSE(find_last_navigation_command("John 3:16"));

  EXPECT_TRUE(is_trailing_navigation("John 3:16. Next verse.", NONE));
  EXPECT_FALSE(is_trailing_navigation("Next verse is John 3:16", NONE));
  EXPECT_FALSE(is_trailing_navigation("John 3:16", NONE));
}

TEST(Navigation, MayContinue) {
  struct Case {
    const char* text;
    size_t end;
    bool expected;
  } cases[] = {
      {"Go to verse twenty", 18, true}, {"Go to verse 15", 14, false}, {"Next one", 8, true},
      {"Go back", 7, true},             {"One verse back", 14, false}, {"Let's go back a bit", 11, true},
      {"Go back, please", 7, false},    {"Go back", 99, false},        {"", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_may_continue(c.text, c.end), c.expected) << c.text;
}

TEST(Navigation, ChapterOrListReferences) {
  EXPECT_TRUE(has_chapter_or_list_reference("Verses 3, 5 and 7 of John 3", NONE));
  EXPECT_TRUE(has_chapter_or_list_reference("Chapter 4.", NONE));
  EXPECT_FALSE(has_chapter_or_list_reference("John 3:16", NONE));
  EXPECT_FALSE(has_chapter_or_list_reference("Next verse", NONE));
}

TEST(UtteranceReferences, FlagsOfTheLastReference) {
  struct Case {
    const char* text;
    const ReferenceContext* context;
    size_t count;
    bool may_continue;
    bool open_relative;
  } cases[] = {
      {"John 3", &NONE, 1, true, false},
      {"John 3:16", &NONE, 1, false, false},
      {"John 3:20", &NONE, 1, true, false},
      {"John 3:2", &NONE, 1, true, false},
      {"Psalm 117:2", &NONE, 1, false, false},
      {"Psalm 117 and 2", &NONE, 1, true, false},
      {"Psalm 119:12", &NONE, 1, true, false},
      {"Mark 130", &NONE, 1, true, false},
      {"Mark 135", &NONE, 1, false, false},
      {"John 3:16 and he said", &NONE, 1, false, false},
      {"verse 2", &JOHN_3, 1, false, true},
      {"verse 16", &JOHN_3, 1, false, false},
      {"verse 20", &JOHN_3, 1, false, true},
      {"Verses 3, 5 and 7 of John 3", &NONE, 0, false, false},
      {"Chapter 4. Let's read verse 16.", &JOHN_3, 0, false, false},
      {"verse 16, then chapter 4", &JOHN_3, 1, false, false},
      {"Genesis 2 the last five", &NONE, 1, true, false},
      {"", &NONE, 0, false, false},
  };
  for (const auto& c : cases) {
    auto u = parse_utterance_references(c.text, *c.context);
    EXPECT_EQ(u.references.size(), c.count) << c.text;
    EXPECT_EQ(u.last_may_continue, c.may_continue) << c.text;
    EXPECT_EQ(u.open_relative_verse, c.open_relative) << c.text;
  }
  auto john = parse_utterance_references("John 3", NONE);
  ASSERT_EQ(john.references.size(), 1u);
  EXPECT_EQ(john.references[0].verseStart, 1);
}

}  // namespace
}  // namespace vantora::scripture
