/*
 * Checks the number rule on its own and then the whole decision, each from a table of cases. The
 * helpers build references and shown verses whose keys have the same form, so that a verse named
 * again is found by its key.
 */
#include "app/scripture/live/rehearing.h"

#include <gtest/gtest.h>

namespace vantora::scripture {
namespace {

ScriptureReference ref(const char* book, int64_t chapter, int64_t verse, std::optional<int64_t> end = {}) {
  ScriptureReference r;
  r.book = book;
  r.chapter = chapter;
  r.verseStart = verse;
  r.verseEnd = end;
  // The raw text also labels a failed case in the output.
  r.raw = std::string(book) + " " + std::to_string(chapter) + ":" + std::to_string(verse);
  return r;
}

SentenceShownVerse shown(const char* book, uint64_t chapter, uint64_t verse) {
  return {std::string(book) + ":" + std::to_string(chapter) + ":" + std::to_string(verse), book, chapter, verse};
}

TEST(RehearingTest, NumberIsPartial) {
  struct Case {
    int64_t a, b;
    bool partial;
  };
  // The true cases cover leading digits, trailing digits, and round tens and hundreds. Equal,
  // larger, zero and negative numbers are refused, and so is 20 of 30, since 30 has no units to
  // lose.
  const Case cases[] = {{1, 16, true},   {6, 16, true},    {13, 139, true}, {39, 139, true}, {20, 23, true},
                        {3, 23, true},   {2, 23, true},    {100, 139, true}, {140, 139, false}, {139, 139, false},
                        {20, 30, false}, {100, 200, false}, {0, 16, false},  {-1, 16, false}, {7, 16, false}};
  for (const auto& c : cases) EXPECT_EQ(number_is_partial(c.a, c.b), c.partial) << c.a << " of " << c.b;
}

TEST(RehearingTest, PartialRehearings) {
  // Default-made, so the cases rest on the references and not on special surroundings.
  const ReferenceContext none;
  struct Case {
    std::vector<SentenceShownVerse> shown;
    std::vector<ScriptureReference> in_text;
    ScriptureReference heard;
    bool partial;
  };
  // The last case differs just in the case of an accented letter; folding covers ASCII alone, so
  // the books count as different.
  const Case cases[] = {
      {{shown("John", 3, 16)}, {}, ref("John", 3, 1), true},
      {{shown("John", 3, 16)}, {}, ref("John", 3, 6), true},
      {{shown("Psalms", 139, 23)}, {}, ref("Psalms", 139, 20), true},
      {{shown("Psalms", 139, 23)}, {}, ref("Psalms", 139, 3), true},
      {{shown("John", 3, 16)}, {ref("John", 3, 16)}, ref("John", 3, 1), false},  // named again: no candidate
      {{shown("John", 3, 16)}, {}, ref("John", 3, 1, 3), false},                 // a range never is
      {{shown("John", 3, 16)}, {}, ref("John", 4, 1), false},
      {{shown("JOHN", 3, 16)}, {}, ref("john", 3, 6), true},  // ASCII case ignored
      {{shown("\xC3\x89sa\xC3\xAF" "e", 3, 16)}, {}, ref("\xC3\xA9sa\xC3\xAF" "e", 3, 6), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_partial_rehearing(c.shown, c.in_text, c.heard, none), c.partial) << c.heard.raw;
}

}  // namespace
}  // namespace vantora::scripture
