#include "app/scripture/numbers.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/scripture/pattern_texts.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {
namespace {

TEST(NumberWords, TablesAndAlternations) {
  EXPECT_EQ(number_word_entries().size(), 99u);
  EXPECT_EQ(number_word_value("forty"), 40);
  EXPECT_FALSE(number_word_value("fourty"));
  EXPECT_EQ(number_word_value("ninety-nine"), 99);
  EXPECT_FALSE(number_word_value("twenty one"));
  EXPECT_FALSE(number_word_value("hundred"));
  EXPECT_FALSE(number_word_value("zero"));
  EXPECT_EQ(units_alternation(), "three|seven|eight|four|five|nine|one|two|six");
  EXPECT_EQ(tens_alternation(), "seventy|twenty|thirty|eighty|ninety|forty|fifty|sixty");
  EXPECT_EQ(teens_alternation(),
            "seventeen|thirteen|fourteen|eighteen|nineteen|fifteen|sixteen|eleven|twelve|ten");
  EXPECT_TRUE(number_word_alternation().starts_with("seventy-three|"));
  EXPECT_TRUE(number_word_alternation().ends_with("|one|two|six|ten"));
}

TEST(NumberWords, Homophones) {
  struct Case {
    const char* word;
    std::optional<int64_t> value;
  } cases[] = {{"tree", 3}, {"tin", 10}, {"nein", 9}, {"won", 1}, {"wand", 1},
               {"Tree", std::nullopt}, {"six", std::nullopt}, {"seven", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(number_homophone_value(c.word), c.value) << c.word;
}

TEST(NumberReaders, ParseAndLeadingInteger) {
  struct Case {
    const char* text;
    int64_t value;
  } parse_cases[] = {
      {" Twenty-One ", 21}, {"TIN", 10},  {"fore", 4},   {"16", 16}, {"16th", 16},
      {"sixteen", 16},      {"twenty one", 0}, {"verse", 0}, {"", 0},
      {"99999999999999999999", 0}, {"+", 0}, {"-", 0},
  };
  for (const auto& c : parse_cases) EXPECT_EQ(parse_number_word(c.text), c.value) << c.text;
  struct Case2 {
    const char* text;
    int64_t value;
  } leading[] = {{"12abc", 12}, {"-5", -5}, {"+7", 7},  {"x12", 0}, {"+", 0},
                 {"-", 0},      {"  42 ", 42}, {"4-2", 4}, {"9223372036854775807", std::numeric_limits<int64_t>::max()},
                 {"-9223372036854775808", std::numeric_limits<int64_t>::min()}, {"9223372036854775808", 0}};
  for (const auto& c : leading) EXPECT_EQ(leading_integer(c.text), c.value) << c.text;
  EXPECT_EQ(number_to_text(0), "0");
  EXPECT_EQ(number_to_text(-12), "-12");
  EXPECT_EQ(number_to_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST(TextHelpers, SplittersAndTrims) {
  EXPECT_EQ(trim_matching_chars("\"let's,\""), "let's");
  EXPECT_EQ(trim_matching_chars("...!"), "");
  EXPECT_EQ(trim_matching_chars("(é1)"), "é1");
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_number_words("twenty-one,  five"), (V{"twenty", "one", "five"}));
  EXPECT_EQ(verse_list_tokens("3, 5 and 7"), (V{"3", "5", "7"}));
  EXPECT_EQ(verse_list_tokens("3 THRU 5 through 9"), (V{"3", "5", "9"}));
  EXPECT_EQ(verse_list_tokens("Verses v. 4 v4"), (V{"4", "v4"}));
  using S = std::vector<std::string>;
  EXPECT_EQ(clean_words(" Hello, (World)! ... "), (S{"hello", "world"}));
  EXPECT_EQ(words_after_connectors("and then the LAST and"), (S{"the", "last", "and"}));
}

TEST(TextHelpers, WhichVersesPhraseAndFillers) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {{"the last five", true}, {"the", true}, {"last", true},
               {"the last five verses", false}, {"five", false}, {"and then the first", true},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_which_verses_phrase(c.text), c.expected) << c.text;
  std::vector<std::string_view> words = {"let's,", "see,", "the", "first", "three"};
  EXPECT_TRUE(filler_then_which_verses(words, 2));
  EXPECT_FALSE(filler_then_which_verses(words, 3));
  std::vector<std::string_view> to_words = {"to", "the", "last"};
  EXPECT_FALSE(filler_then_which_verses(to_words, 1));
  EXPECT_TRUE(is_verse_or_chapter_word("chapter "));
  EXPECT_TRUE(is_verse_or_chapter_word("VERSES"));
  EXPECT_FALSE(is_verse_or_chapter_word("vs"));
  EXPECT_FALSE(is_verse_or_chapter_word("chap"));
  EXPECT_FALSE(is_verse_or_chapter_word(""));
}

TEST(WordChecks, ConnectorsNumbersAndAliases) {
  struct Case {
    const char* text;
    bool expected;
  } follow[] = {{"and then verse", true}, {"and then ver", true}, {"and then an", true},
                {"and then a", false},    {"Romans and", false},   {"", true},
                {"and ...", true},        {"uh, number", true}};
  for (const auto& c : follow) EXPECT_EQ(only_connectors_follow(c.text, 0), c.expected) << c.text;
  EXPECT_TRUE(is_number_item(" Eleven. "));
  EXPECT_TRUE(is_number_item(" Eleven "));
  EXPECT_TRUE(is_number_item("3-5"));
  EXPECT_FALSE(is_number_item("3 - 5"));
  EXPECT_FALSE(is_number_item("eleven and"));
  EXPECT_EQ(normalized_word("(Then,)"), "then");
  EXPECT_EQ(normalized_word("..."), "");
  EXPECT_TRUE(is_risky_alias("Some"));
  EXPECT_TRUE(is_risky_alias("SOME"));
  EXPECT_FALSE(is_risky_alias(" some"));
  EXPECT_FALSE(is_risky_alias("John"));
  EXPECT_TRUE(is_connector_word("and"));
  EXPECT_FALSE(is_connector_word("And"));
  EXPECT_TRUE(is_filler_word("Amen!"));
  EXPECT_TRUE(is_filler_word("--"));
  EXPECT_FALSE(is_filler_word("Amen's"));
  EXPECT_TRUE(is_language_word("Hebrew"));
  EXPECT_FALSE(is_language_word("hebrews"));
  struct EdgeCase {
    const char* text;
    bool last;
    std::optional<std::string> word;
  };
  const EdgeCase edges[] = {
      {"  Hello, World!  ", false, "hello"},
      {"  Hello, World!  ", true, "world"},
      {"", true, std::nullopt},
      {"!!!", true, ""},
      // Spaces outside ASCII part words as the split into words does.
      {"john\xc2\xa0three", true, "three"},
      {"\xe3\x80\x80 One two\xe2\x80\x83", false, "one"},
      {"\xe3\x80\x80 One two\xe2\x80\x83", true, "two"},
      {"\xe2\x80\x83 \xc2\xa0", true, std::nullopt},
      {"one two\t\r\n", true, "two"},
      {" \t ", true, std::nullopt},
      // A broken sequence takes the bytes after its lead into one character,
      // a space among them too: the last word is read as the first would be.
      {"ab\xc3 cd", true, "ab\xc3 cd"},
      {"ab\xf0\x9f\x98 cd", true, "ab\xf0\x9f\x98 cd"},
      {"ab\xf0\x9f\x98\x80 cd", true, "cd"},
      {"\xc3\xa9t\xc3\xa9 John", true, "john"},
  };
  for (const auto& c : edges) EXPECT_EQ(edge_word(c.text, c.last), c.word) << c.text << (c.last ? " (last)" : " (first)");
  auto says = BOOK_SPEAKS_PATTERN->find("and Romans says");
  ASSERT_TRUE(says);
  EXPECT_EQ(book_group_text(*says), "Romans");
  EXPECT_EQ(book_group_text(*COMMA_ONLY_PATTERN->find(",")), std::nullopt);
}

}  // namespace
}  // namespace vantora::scripture
