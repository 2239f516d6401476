/*
 * Pins down what the entry points answer for short utterances, then feeds random text to them and
 * to their neighbours in the parser. The fixed examples include the refusals: empty text, a book
 * already followed by a number, chapter 0. The random test checks no results, just that each call
 * returns.
 */
#include "app/scripture/entry_points.h"

#include <gtest/gtest.h>

#include <random>

#include "app/scripture/context_finder.h"
#include "app/scripture/continuation.h"
#include "app/scripture/navigation.h"
#include "app/scripture/normalize.h"
#include "app/scripture/utterance.h"

namespace vantora::scripture {
namespace {

// With no context book the finder skips its families for verses said without a book.
const ReferenceContext NONE{};

TEST(EntryPoints, ReferencesAndBooklessOfPhrases) {
  ReferenceContext john{"John", 3};
  // The verse takes its chapter from "chapter 4", whose "of" phrase names no book.
  EXPECT_TRUE(parse_references("Chapter 4 of the day. Verse 16.", john, false).empty());
  EXPECT_TRUE(has_bookless_chapter_verse("Chapter 4 of the day. Verse 16.", john));
  // "Romans" is a known book, so the "of" phrase does not mark the reference and the record is
  // kept.
  EXPECT_EQ(parse_references("Chapter 4 of Romans. Verse 16.", john, false).size(), 1u);
  EXPECT_FALSE(has_bookless_chapter_verse("John 3:16", john));
  auto refs = parse_references("John 3:16 and Romans 8:28", NONE, false);
  // Stops the test here on a wrong count, before refs[1] could read past the end.
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[1].book, "Romans");
}

TEST(EntryPoints, BookAnUtteranceEndsWith) {
  struct Case {
    const char* text;
    std::optional<std::string> book;
  } cases[] = {
      {"Let us go to Daniel", "Daniel"},
      {"turn to the book of Jude", "Jude"},
      {"Let us go to Daniel 6", std::nullopt},
      {"we prayed for the sick", std::nullopt},
      {"", std::nullopt},
  };
  // The text is printed on failure, since the loop would not otherwise show which case broke.
  for (const auto& c : cases) EXPECT_EQ(parse_reference_query(c.text), c.book) << c.text;
}

TEST(EntryPoints, VerseLabels) {
  EXPECT_EQ(join_verse_numbers("John", 3, {16, 17, 18, 20}), "John 3:16-18, 20");
  EXPECT_EQ(join_verse_numbers("John", 3, {5}), "John 3:5");
  EXPECT_EQ(join_verse_numbers("John", 3, {5, 4}), "John 3:5, 4");
  // No verses still gives the book, chapter and colon, so a caller that wants no bare "3:" must
  // check for an empty list first.
  EXPECT_EQ(join_verse_numbers("John", 3, {}), "John 3:");
}

TEST(EntryPoints, BookAndChapterMentions) {
  auto romans = last_book_without_chapter("turn to Romans");
  ASSERT_TRUE(romans);
  EXPECT_EQ(romans->book, "Romans");
  EXPECT_FALSE(last_book_without_chapter("turn to Romans 8"));
  auto later = last_book_without_chapter("in Acts and then in Romans");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->book, "Romans");
  EXPECT_FALSE(last_book_without_chapter("turn to some"));
  EXPECT_FALSE(last_book_without_chapter("in Roman times"));

  std::string go = "Go to chapter five";
  auto at_end = chapter_at_end(go, go.size());
  ASSERT_TRUE(at_end);
  // "Go to " takes six bytes, so the phrase starts at offset 6.
  EXPECT_EQ(at_end->first, 6u);
  EXPECT_EQ(at_end->second, 5);
  // Here and in the next check the offset equals the text's length, so the whole text is searched:
  // the first fails on its number, the second because "of" follows the chapter.
  EXPECT_FALSE(chapter_at_end("chapter 0", 9));
  EXPECT_FALSE(chapter_at_end("chapter five of", 15));

  EXPECT_TRUE(mentions_book_in_context("in the Gospel of John, Romans says"));
  EXPECT_FALSE(mentions_book_in_context("in Job"));
  // "Job" is too short to count, but the second pattern is still tried and finds "Isaiah".
  EXPECT_TRUE(mentions_book_in_context("in Job, Isaiah says"));
}

// Every entry point answers any text, ill-formed UTF-8 and stray offsets
// included, without failing.
TEST(EntryPoints, NoInputCrashes) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(99);
  // "\xE2\x80" is the start of a three-byte character with its last byte absent, and pieces are
  // joined at random, so a broken character can land next to a book name, a number or the text's
  // end.
  const char* pieces[] = {"John", " 3:16", " verse", " chapter", " of", " the", " and", " to", " 1", " 176",
                          "\xFF", "\xE2\x80", " é", " ", ",", ".", " next", " back", " Jude", " some"};
  ReferenceContext john{"John", 3};
  for (int i = 0; i < 300; ++i) {
    std::string t;
    // Takes 0 to 11 pieces, so empty text can come up as well.
    for (int j = 0, n = static_cast<int>(rng() % 12); j < n; ++j) t += pieces[rng() % std::size(pieces)];
    // Half is counted in bytes, so the cut may split "é" in two.
    std::string other = t.substr(0, t.size() / 2);
    static_cast<void>(parse_references(t, john, true));
    static_cast<void>(parse_reference_query(t));
    static_cast<void>(find_references_with_context(t, PreviousReference{"John", 3}, i % 2 == 0));
    static_cast<void>(parse_utterance_references(t, john));
    static_cast<void>(find_navigation_command(t, other, john));
    // The offset runs from 0 to two past the size; adding 3 also keeps the divisor above zero for
    // empty text.
    static_cast<void>(navigation_may_continue(t, rng() % (t.size() + 3)));
    static_cast<void>(is_bare_number_list(t, i % 2 == 0));
    static_cast<void>(join_split_reference(other, t, john, true));
    static_cast<void>(parse_prefixed_reference(other, t, john));
    static_cast<void>(apply_which_verses(other, t, john));
    static_cast<void>(continue_verse_range(other, t));
    static_cast<void>(finished_verse_range(t, john));
    static_cast<void>(completes_previous_reference(other, t));
    static_cast<void>(rewrite_spoken_references(t));
    static_cast<void>(reference_at_text_end(t, john));
  }
}

}  // namespace
}  // namespace vantora::scripture
