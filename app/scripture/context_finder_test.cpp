/*
 * Checks how verse lists get their book and chapter, with and without a passage in view, in normal
 * and strict mode. The tables compare a printed form of each result, and two of them also call
 * verse_list_starts directly, to show that the cheap look finds the lists it must and none where
 * no second number follows. The last tests cover offsets and the book named after a list.
 */
#include "app/scripture/context_finder.h"

#include <gtest/gtest.h>

#include "app/scripture/normalize.h"

namespace vantora::scripture {
namespace {

const std::optional<PreviousReference> NO_PREVIOUS;
const std::optional<PreviousReference> ROMANS_8 = PreviousReference{"Romans", 8};

// Prints "Romans 8:3,5", or "nothing" for no result. A plus sign marks a list that runs to the
// end: "8:5+" holds verse 5 alone, because the finder does not expand the rest.
std::string describe(const std::optional<ContextReference>& r) {
  if (!r) return "nothing";
  std::string s = r->book + " " + std::to_string(r->chapter) + ":";
  for (size_t i = 0; i < r->verses.size(); ++i) s += (i ? "," : "") + std::to_string(r->verses[i]);
  if (r->to_end) s += "+";
  return s;
}

TEST(ContextFinder, ReadsListsAgainstWhatSurroundsThem) {
  struct Case {
    const char* text;
    const std::optional<PreviousReference>* previous;
    // Strict matters when other words follow the list: "verse 3 and 5 we read" is refused, while a
    // second "verse" or the end of the text lets the same numbers through.
    bool strict;
    const char* expected;
  } cases[] = {
      {"verse 3, 5 and 7", &ROMANS_8, false, "Romans 8:3,5,7"},
      {"verse 5", &ROMANS_8, false, "nothing"},
      {"verse 5 to the end", &ROMANS_8, false, "Romans 8:5+"},
      // The main finder reads this one itself (Romans 2:4-6, its book from the
      // passage in view), so the list is left to it.
      {"verse 4 and 6 of chapter 2.", &ROMANS_8, false, "nothing"},
      {"John 3:16. Now verse 4 and 6 of chapter 2.", &NO_PREVIOUS, false, "John 2:4,6"},
      {"verse 1 and 2 of Jude", &NO_PREVIOUS, false, "Jude 1:1,2"},
      {"verse 1 and 2 of John", &ROMANS_8, false, "nothing"},
      {"verse 7, 5", &ROMANS_8, false, "nothing"},
      {"verse 200 and 201", &ROMANS_8, false, "nothing"},
      {"verse 3 and 5 we read", &ROMANS_8, true, "nothing"},
      {"verse 3 and verse 5 we read", &ROMANS_8, true, "Romans 8:3,5"},
      {"verse 3 to the end we read", &ROMANS_8, true, "nothing"},
      {"verse 3 to the end of the chapter we read", &ROMANS_8, true, "Romans 8:3+"},
      {"verse 3 and 5", &ROMANS_8, true, "Romans 8:3,5"},
      {"verse 3 to the end", &ROMANS_8, true, "Romans 8:3+"},
      {"John 3:16 and 18", &NO_PREVIOUS, false, "John 3:16,18"},
      {"in 3:16 and 18", &ROMANS_8, false, "nothing"},
      {"verse 3 and 5 in Hebrew", &ROMANS_8, false, "Romans 8:3,5"},
      {"verse 3 and 4 of the next chapter", &ROMANS_8, false, "nothing"},
      {"verse 3 and 4 of the previous chapter", &ROMANS_8, false, "nothing"},
      {"verse 3 and 5, then Romans 8:28", &ROMANS_8, false, "nothing"},
      {"verse 3 and 4. And verse 6 to 8", &ROMANS_8, false, "Romans 8:6,7,8"},
      {"verse 12 to the end of the chapter", &ROMANS_8, false, "Romans 8:12+"},
  };
  // The label adds the mode because some texts stand in the table for one mode where a close
  // variant stands for the other.
  for (const auto& c : cases)
    EXPECT_EQ(describe(find_references_with_context(c.text, *c.previous, c.strict)), c.expected)
        << c.text << (c.strict ? " (strict)" : "");
}

// Every way a list joins its numbers is still read: the cheap look for a
// second number must not pass over any of them.
TEST(ContextFinder, ReadsListsJoinedEveryWay) {
  // Romans 8 is the passage in view for the whole table, so the John cases also show that a book
  // said beside the list wins over it.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"John 3:16-18", "John 3:16,17,18"},
      {"John 3:16, 18", "John 3:16,18"},
      {"John 3:16 and 18 says", "John 3:16,18"},
      {"VERSE 3 AND 5", "Romans 8:3,5"},
      {"v. 3, 5", "Romans 8:3,5"},
      {"verse 3 & 5", "Romans 8:3,5"},
      {"verse 3,5", "Romans 8:3,5"},
      {"verse 3\tand\t5", "Romans 8:3,5"},
      {"vs 3 and verse 5", "Romans 8:3,5"},
      {"verse 3 verse 5", "Romans 8:3,5"},
      {"verse 3 up to 5", "Romans 8:3,4,5"},
      {"verse 3 down to 5", "Romans 8:3,4,5"},
      {"verse 3 till 5", "Romans 8:3,4,5"},
      {"verse 3 until 5", "Romans 8:3,4,5"},
      {"verse three to six", "Romans 8:3,4,5,6"},
      {"verse twenty-one and twenty-two", "Romans 8:21,22"},
      {"verse 3 through the end of the chapter", "Romans 8:3+"},
      // "the end" needs no boundary after it.
      {"verse 5 to the endless", "Romans 8:5+"},
      // Beyond ASCII: another dash, another space.
      {"verse 3 \u2013 5", "Romans 8:3,4,5"},
      {"verse 3\u00a0and 5", "Romans 8:3,5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(find_references_with_context(c.text, ROMANS_8, false)), c.expected) << c.text;
    // Checked apart from the finder, so a failure tells whether the word scan or a later step lost
    // the list.
    EXPECT_TRUE(verse_list_starts(normalize_spoken_numbers(c.text))) << c.text;
  }
}

TEST(ContextFinder, NoListWhereNoSecondNumberFollowsTheFirst) {
  // Each text fails in its own way: "then" and "18th" are not words a list may hold, "chapter 3"
  // has neither a verse word nor a colon, "verse end" lacks a first number, and the spaced colon
  // touches no digit.
  for (const char* text : {"Romans chapter 8 verse 28 and we know", "John 3:16 for God so loved the world",
                           "verse 3 then 5", "in verse 3 we read 5 and 6", "chapter 3 and 5", "verse end",
                           "3 : 16 and 18", "John 3:16, and the 18th"}) {
    EXPECT_FALSE(verse_list_starts(normalize_spoken_numbers(text))) << text;
    // Follows from the check above, since the finder returns at once when there is no start.
    EXPECT_EQ(describe(find_references_with_context(text, ROMANS_8, false)), "nothing") << text;
  }
}

TEST(ContextFinder, SpanOfTheListInTheNormalisedText) {
  auto r = find_references_with_context("verses 3, 5 and 7", ROMANS_8, false);
  ASSERT_TRUE(r);
  // normalised: "verse 3, 5 and 7"
  EXPECT_EQ(r->start, 0u);
  // The heard text has 17 bytes and the normalised one 16, so this end holds only for offsets into
  // the normalised text.
  EXPECT_EQ(r->end, 16u);
}

// The texts begin with a space because they stand for what is left right after a list.
TEST(TrailingBook, OneChapterBooksOnly) {
  EXPECT_EQ(read_trailing_book(" of Jude").kind, TrailingBook::Kind::Found);
  EXPECT_EQ(read_trailing_book(" of John").kind, TrailingBook::Kind::Refused);
  // Read as a language, so the list before it is still accepted.
  EXPECT_EQ(read_trailing_book(" in Hebrew").kind, TrailingBook::Kind::NoBook);
  // The preposition is there but no book follows it, which refuses the list; plain words such as "
  // we read" do not.
  EXPECT_EQ(read_trailing_book(" of the book of").kind, TrailingBook::Kind::Refused);
  EXPECT_EQ(read_trailing_book(" we read").kind, TrailingBook::Kind::NoBook);
  // Jude alone is found, but the digit after it makes this a reference of its own.
  EXPECT_EQ(read_trailing_book(" of Jude 1").kind, TrailingBook::Kind::Refused);
}

}  // namespace
}  // namespace vantora::scripture
