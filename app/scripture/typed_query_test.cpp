/*
 * Runs tables of typed search text through parse_typed_query and compares the labels of the
 * references it returns, in order, with the expected ones. The first table also checks what was
 * refused, the second covers the written forms of numbered books, and the last test calls
 * expand_typed_book_prefixes directly. Each table row stands alone and a failed one prints its
 * typed text, so one run shows the failing rows together.
 */
#include "app/scripture/typed_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "app/scripture/reference_label_test_util.h"

namespace vantora::scripture {
namespace {

// The parser's reading of what an operator types; the lookup (tested with
// the commands) cuts ends to the chapter and finds the verses.
TEST(TypedQuery, ReadsWhatOperatorsType) {
  // Both lists empty means the text was not taken as a reference at all, as for "is grace"; one
  // that was understood but cannot be answered shows up under refused.
  struct Case {
    const char* typed;
    std::vector<std::string> read;
    std::vector<std::string> refused;
  };
  // A bare number after a comma takes the level of what stands before it: after "John 3:16" the 18
  // is a verse, after "Ps 23" the 24 is a chapter. A range into the next chapter is split at the
  // first chapter's last verse, 36 for John 3, while one running backwards or from chapter 3 to 9
  // is refused whole.
  const Case cases[] = {
      {"Joh 3:16", {"John 3:16"}, {}},
      {"joh 3:16", {"John 3:16"}, {}},
      {"Philip 4:13", {"Philippians 4:13"}, {}},
      {"Phil 4:13", {"Philippians 4:13"}, {}},
      {"Revel 3:20", {"Revelation of John 3:20"}, {}},
      {"Deu 6:4", {"Deuteronomy 6:4"}, {}},
      {"Song 2:4", {"Song of Solomon 2:4"}, {}},
      {"2 Tim 3:16", {"2 Timothy 3:16"}, {}},
      {"1 Cori 13:4", {"1 Corinthians 13:4"}, {}},
      {"Genesis", {"Genesis 1:1"}, {}},
      {"Jo 3:16", {}, {}},
      {"John 3:16-40", {"John 3:16-40"}, {}},
      {"John 3:16-4:2", {"John 3:16-36", "John 4:1-2"}, {}},
      {"John 3:16-3:18", {"John 3:16-18"}, {}},
      {"John 4:2-3:16", {}, {"John 4:2-3:16"}},
      {"John 3:16-9:2", {}, {"John 3:16-9:2"}},
      {"John 3:16, 18", {"John 3:16", "John 3:18"}, {}},
      {"rom 8:28-30,35", {"Romans 8:28-30", "Romans 8:35"}, {}},
      {"Ps 23, 24", {"Psalms 23:1", "Psalms 24:1"}, {}},
      {"John 3:16; Rom 5:8", {"John 3:16", "Romans 5:8"}, {}},
      {"John 3:16, 1 John 4:8", {"John 3:16", "1 John 4:8"}, {}},
      {"Gen 36:23; 31:34", {"Genesis 36:23", "Genesis 31:34"}, {}},
      {"John 3:16; 1 John 4:8; 5:3", {"John 3:16", "1 John 4:8", "1 John 5:3"}, {}},
      {"Is 18:2", {"Isaiah 18:2"}, {}},
      {"Am 8:3", {"Amos 8:3"}, {}},
      {"Mi 6:8", {"Micah 6:8"}, {}},
      {"Lm 3:22", {"Lamentations 3:22"}, {}},
      {"1 Sm 17:45", {"1 Samuel 17:45"}, {}},
      {"is grace", {}, {}},
      {"", {}, {}},
      {";;", {}, {}},
  };
  for (const auto& c : cases) {
    auto q = parse_typed_query(c.typed);
    std::vector<std::string> read, refused;
    for (const auto& r : q.references) read.push_back(label(r));
    // Only the refused text is compared; the reason that comes with it is not checked.
    for (const auto& r : q.refused) refused.push_back(r.reference);
    EXPECT_EQ(read, c.read) << c.typed;
    EXPECT_EQ(refused, c.refused) << c.typed;
  }
}

// A numbered book stays numbered in every usual written form; a form that
// cannot be told apart answers nothing rather than the unnumbered book.
TEST(TypedQuery, NumberedBooksInEveryWrittenForm) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"1 John 1:1", {"1 John 1:1"}},      {"1. John 1:1", {"1 John 1:1"}},    {"I John 1:1", {"1 John 1:1"}},
      {"I. John 1:1", {"1 John 1:1"}},     {"i john 1:1", {"1 John 1:1"}},     {"1st John 1:1", {"1 John 1:1"}},
      {"1st. John 1:1", {"1 John 1:1"}},   {"First John 1:1", {"1 John 1:1"}}, {"First Jn 1:1", {"1 John 1:1"}},
      {"II. John 1:1", {"2 John 1:1"}},    {"2nd John 1:1", {"2 John 1:1"}},   {"Second John 1:1", {"2 John 1:1"}},
      {"III John 1:2", {"3 John 1:2"}},    {"3rd. Jn 1:2", {"3 John 1:2"}},    {"Third John 1:2", {"3 John 1:2"}},
      {"2. Tim 3:16", {"2 Timothy 3:16"}}, {"II Cor 5:17", {"2 Corinthians 5:17"}},
      {"1st. Kings 3:5", {"1 Kings 3:5"}}, {"First Sm 17:45", {"1 Samuel 17:45"}},
      {"John 3:16; I. John 4:8", {"John 3:16", "1 John 4:8"}},
      // No fourth John, and no numbered Romans: nothing, never plain John or Romans.
      {"III. Romans 8:28", {}},            {"2nd. Genesis 1:1", {}},
  };
  for (const auto& [typed, expected] : cases) {
    std::vector<std::string> read;
    // Ranging over a member of the returned temporary keeps the whole result alive until the loop
    // ends. Refusals are not looked at in this test.
    for (const auto& r : parse_typed_query(typed).references) read.push_back(label(r));
    EXPECT_EQ(read, expected) << typed;
  }
}

TEST(TypedQuery, BookPrefixesAreWrittenOut) {
  EXPECT_EQ(expand_typed_book_prefixes("Philip 4:13"), "Philippians 4:13");
  // The comma before a second book comes out as a semicolon, the separator between parts.
  EXPECT_EQ(expand_typed_book_prefixes("Joh 3:16, Revel 3:20"), "John 3:16; Revelation of John 3:20");
  EXPECT_EQ(expand_typed_book_prefixes("Rom 5:8"), "Rom 5:8");  // an alias of its own
  EXPECT_EQ(expand_typed_book_prefixes("John 3:16"), "John 3:16");
  EXPECT_EQ(expand_typed_book_prefixes("grace"), "grace");
}

}  // namespace
}  // namespace vantora::scripture
