/*
 * Pins down how utterance edges are judged and joined, mostly through tables or pairs of
 * near-identical inputs in which one word or mark flips the result. The first tests cover the
 * yes-or-no checks on a text's first and last words, the later ones the references and ranges made
 * from two texts. Results are compared as printed labels, so a mismatch shows the reference that
 * was read.
 */
#include "app/scripture/continuation.h"

#include <gtest/gtest.h>
#include "app/scripture/reference_label_test_util.h"

namespace vantora::scripture {
namespace {

// An empty context, so that the expected references come from the test's own words.
const ReferenceContext NONE{};

// Turns the result into one string to compare. "absent" keeps a missing result apart from a list
// with nothing in it, which would print as an empty string.
std::string labels(const std::optional<std::vector<ScriptureReference>>& refs) {
  if (!refs) return "absent";
  std::string s;
  for (const auto& r : *refs) s += (s.empty() ? "" : "; ") + label(r);
  return s;
}

TEST(ContinuationTests, WordTestsAtTheEdges) {
  struct Case {
    // The functions tested here share one signature, which lets a single table drive them all
    // through a plain function pointer.
    bool (*test)(std::string_view);
    const char* text;
    bool expected;
  } cases[] = {
      {ends_with_sentence_end, "John 3:16.", true},
      {ends_with_sentence_end, "Is it John?", true},
      {ends_with_sentence_end, "He said \"go.\"", true},
      {ends_with_sentence_end, "John 3:16", false},
      {ends_with_sentence_end, "", false},
      {ends_with_sentence_end, "Wait!)", true},
      {ends_with_sentence_end, "\"')", false},
      {starts_with_number, "2 is where", true},
      {starts_with_number, "Six verse 10", true},
      {starts_with_number, "verse 10", false},
      {starts_with_number, "", false},
      {starts_with_number, "twenty-one", true},
      {starts_with_number, "twenty one", true},
      {starts_with_unit_word, "verse 10", true},
      {starts_with_unit_word, "Chapters 3", true},
      {starts_with_unit_word, "and, uh, verse 4", true},
      {starts_with_unit_word, "and then 4", false},
      {starts_with_unit_word, "and chapter 4", false},
      {starts_with_unit_word, "", false},
      {ends_with_number_and, "Genesis 1 and", true},
      {ends_with_number_and, "Romans chapter eight, and.", true},
      {ends_with_number_and, "Genesis 1\tAND ,", true},
      {ends_with_number_and, "Genesis 1 band", false},
      {ends_with_number_and, "Genesis 1 and 2", false},
      {ends_with_number_and, "Flurb 1 and", false},
      {ends_with_number_and, "1 and", false},
      {ends_waiting_for_which_verses, "Genesis chapter 2. The last", true},
      {ends_waiting_for_which_verses, "John 3 the first three", true},
      {ends_waiting_for_which_verses, "Genesis 2 to the last", false},
      {ends_waiting_for_which_verses, "Genesis 2 and more", false},
      {is_which_verses_fragment, "the last five", true},
      {is_which_verses_fragment, "let's see the first three", true},
      {is_which_verses_fragment, "to the last", false},
      {ends_with_which_verses_reference, "Genesis 2, the last five verses", true},
      {ends_with_which_verses_reference, "Genesis 2, the last five verses then", false},
      {ends_waiting_for_count, "Daniel 11 verse", true},
      {ends_waiting_for_count, "Genesis 1 and", true},
      {ends_waiting_for_count, "Genesis 1", false},
      // "verses" after a number written "versus", the verses to come.
      {ends_waiting_for_count, "First Corinthians 13 versus", true},
      {ends_waiting_for_count, "First Corinthians thirteen versus.", true},
      {ends_waiting_for_count, "Genesis 1 versus", true},
      {ends_waiting_for_count, "it was us versus", false},
  };
  // The text is printed on failure because the loop reports the same source line for each row.
  for (const auto& c : cases) EXPECT_EQ(c.test(c.text), c.expected) << c.text;
}

TEST(ContinuationTests, BareNumberLists) {
  struct Case {
    const char* text;
    // Rows come in pairs that differ only in this flag. "eleven and" may still grow while it is
    // false and is no list once it is true, whereas the full stop in "eleven and twelve." makes
    // the flag irrelevant.
    bool final;
    BareListState expected;
  } cases[] = {
      {"eleven and twelve.", true, BareListState::Complete},
      {"eleven and twelve.", false, BareListState::Complete},
      {"eleven and twelve", true, BareListState::Complete},
      {"eleven and twelve", false, BareListState::Open},
      {"eleven and", false, BareListState::Open},
      {"eleven and", true, BareListState::NotAList},
      {"3, 4,", false, BareListState::Open},
      {"3, 4,", true, BareListState::Complete},
      {"3-5", false, BareListState::Open},
      {"ten to twelve", true, BareListState::Complete},
      {"twenty one", true, BareListState::Complete},
      {"John 3", true, BareListState::NotAList},
      {"", false, BareListState::NotAList},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bare_number_list(c.text, c.final), c.expected) << c.text << " " << c.final;
}

TEST(ContinuationTests, JoiningAndHolding) {
  EXPECT_TRUE(ends_waiting_for_verse("Daniel 11 verse", "six verse 10"));
  EXPECT_TRUE(ends_waiting_for_verse("Daniel 11 verse", "10"));
  EXPECT_FALSE(ends_waiting_for_verse("Daniel 11 verse", "he said"));
  // The previous text ends on "verses" but is complete in itself, so a number that follows must
  // not be drawn to it.
  EXPECT_FALSE(ends_waiting_for_verse("Genesis 2, the last five verses", "6"));

  auto genesis = reference_at_text_end("Turn to Genesis 1 and uh", NONE);
  ASSERT_TRUE(genesis);
  // A chapter without a verse is labelled with verse 1. The trailing "and uh" does not stop the
  // chapter from counting as the end of the text.
  EXPECT_EQ(label(*genesis), "Genesis 1:1");
  // A verse has already been given, so there is no open chapter for later numbers to join.
  EXPECT_FALSE(reference_at_text_end("Genesis 1:3 and", NONE));
  EXPECT_TRUE(reference_at_text_end("Genesis 1 the last five", NONE));
  EXPECT_FALSE(reference_at_text_end("Genesis 1 he said", NONE));
  EXPECT_FALSE(reference_at_text_end("", NONE));

  // Holds although the text is not final, because its full stop closes the list. The next line
  // adds a full stop to the previous text instead, and that alone breaks the link.
  EXPECT_TRUE(continues_previous_utterance("Look at John 3", "sixteen and seventeen.", false));
  EXPECT_FALSE(continues_previous_utterance("Look at John 3.", "sixteen and seventeen.", false));
  EXPECT_TRUE(continues_previous_interim("Look at John 3", "sixteen and"));
  // Empty text is no list, so the check fails before the previous text matters.
  EXPECT_FALSE(continues_previous_interim("", ""));

  ReferenceContext john{"John", 3};
  // The pair is chapter first, then verse, whatever order they were spoken in. The book comes from
  // the context, and the next case names its own and so gives nothing.
  EXPECT_EQ(last_reference_in_text("verse 16 of chapter 4", john), std::make_pair(int64_t{4}, int64_t{16}));
  EXPECT_FALSE(last_reference_in_text("John 3:16", john));
}

TEST(SplitReferences, NumberContinuation) {
  auto j = join_number_continuation("Let us go to Daniel", "six verse 10", false);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->text, "Let us go to Daniel six verse 10");
  EXPECT_EQ(j->offset, 0u);
  // The fillers "uh," and "so" vanish from the joined text, which picks up again at the number.
  auto skipped = join_number_continuation("Let us go to Daniel", "uh, so 6", false);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->text, "Let us go to Daniel 6");
  // A number further on does not help: the first word that is not a filler is "he".
  EXPECT_FALSE(join_number_continuation("Let us go to Daniel", "he said 6", false));
  // The sentence has ended, so the flag decides: the same pair joins in the next line with it set.
  // Even then "6." is refused, because it closes a sentence of its own.
  EXPECT_FALSE(join_number_continuation("Let us go to Daniel.", "6 verse 1", false));
  EXPECT_TRUE(join_number_continuation("Let us go to Daniel.", "6 verse 1", true));
  EXPECT_FALSE(join_number_continuation("Let us go to Daniel.", "6.", true));
  EXPECT_FALSE(join_number_continuation("x", "", true));
}

TEST(SplitReferences, CompletedChapter) {
  // Byte 20 is where the "6" of "Daniel 6" stands, after the 20 bytes of "Let us go to Daniel ".
  EXPECT_EQ(completes_previous_reference("Let us go to Daniel 6", "6:1 and he said"), 20u);
  EXPECT_FALSE(completes_previous_reference("Let us go to Daniel 6", "6:1"));
  // 12:30 could be a time of day, as 30 is a multiple of five and 12 is below 24. With 31 minutes
  // in the next line it can only be taken as a verse.
  EXPECT_FALSE(completes_previous_reference("John 12", "12:30 we meet"));
  EXPECT_TRUE(completes_previous_reference("John 12", "12:31 now is"));
  // Daniel 6 has far fewer than 99 verses, so this cannot restate the chapter.
  EXPECT_FALSE(completes_previous_reference("Let us go to Daniel 6", "6:99 he"));
  EXPECT_FALSE(completes_previous_reference("Let us go to Daniel 6.", "6:1 and he said"));
  // Naming another book after the numbers raises doubt about whose chapter and verse they are, so
  // the old chapter is left alone.
  EXPECT_FALSE(completes_previous_reference("Let us go to Daniel 6", "6:1 as Romans says"));
}

TEST(SplitReferences, JoinsThatBridgeTwoSegments) {
  ReferenceContext none;
  EXPECT_EQ(labels(join_split_reference("Let us go to Daniel", "six verse 10", none, true)), "Daniel 6:10");
  // A chapter alone is not enough to join the two; the new text has to bring a verse.
  EXPECT_EQ(labels(join_split_reference("Let us go to Daniel", "six", none, true)), "absent");
  // The earlier "6" is cut away before joining, so the chapter is not read twice.
  EXPECT_EQ(labels(join_split_reference("Let us go to Daniel 6", "6:1 and he said", none, true)), "Daniel 6:1");
  // Daniel has twelve chapters, so "16:1" cannot restate chapter 6.
  EXPECT_EQ(labels(join_split_reference("Let us go to Daniel 6", "16:1, he said", none, true)), "absent");
  // The new text opens with a book instead of a number, so it stands by itself and takes nothing
  // from "Daniel".
  EXPECT_EQ(labels(join_split_reference("Let us go to Daniel", "John 3 verse 1", none, true)), "absent");
  // The joined text keeps the words as spoken; number words are not rewritten in what is handed
  // back.
  EXPECT_EQ(join_with_previous_final("Let us go to Daniel", "six verse 10", true), "Let us go to Daniel six verse 10");
  // Genesis 2 has 25 verses, so its last five are 21 to 25. The full stop after the chapter does
  // not prevent the link, but leaving out the word "verses" in the next case does.
  EXPECT_EQ(labels(apply_which_verses("Genesis chapter 2.", "The last five verses.", none)), "Genesis 2:21-25");
  EXPECT_EQ(labels(apply_which_verses("Genesis chapter 2.", "the last five", none)), "absent");
  EXPECT_TRUE(continues_with_which_verses("Genesis chapter 2.", "The last five verses."));
  EXPECT_EQ(labels(parse_prefixed_reference("and read verses 3 to 5 of", "Romans 8", none)), "Romans 8:3-5");
  // The second text names no book, so no reference reaches from the verses into it.
  EXPECT_EQ(labels(parse_prefixed_reference("verses 3 to 5 of", "the next chapter", none)), "absent");
  // Words before "verses" are ignored, and the book may follow "the book of" as well as a bare
  // "of".
  EXPECT_EQ(labels(parse_prefixed_reference("... verses 3 to 5 of the book of", "Romans chapter 8", none)),
            "Romans 8:3-5");
}

TEST(VerseRanges, AcrossUtterances) {
  auto r = continue_verse_range("John 3:16", "to 18.");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->book, "John");
  EXPECT_EQ(r->chapter, 3);
  EXPECT_EQ(r->verse_start, 16u);
  EXPECT_EQ(r->verse_end, 18);
  EXPECT_TRUE(r->punctuated);
  // The joined text keeps the closing mark of the second utterance.
  EXPECT_EQ(r->text, "John 3:16 to 18.");
  auto open = continue_verse_range("John 3:16", "to 18");
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->punctuated);
  // "and" after the number is not punctuation, so the range might still change and is not
  // accepted.
  EXPECT_FALSE(continue_verse_range("John 3:16", "to 18 and"));
  // 15 lies before the first verse; 40 in the next line lies past the 36 verses of John 3.
  EXPECT_FALSE(continue_verse_range("John 3:16", "to 15."));
  EXPECT_FALSE(continue_verse_range("John 3:16", "to 40."));
  auto word = continue_verse_range("John 3:16", "through verse eighteen!");
  ASSERT_TRUE(word);
  EXPECT_EQ(word->verse_end, 18);
  EXPECT_FALSE(continue_verse_range("", ""));

  auto confirmed = confirm_verse_range("John 3:16", "to 18.");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(label(*confirmed), "John 3:16-18");
  // Without the closing mark the range is recognised by continue_verse_range but not confirmed.
  EXPECT_FALSE(confirm_verse_range("John 3:16", "to 18"));

  ReferenceContext none;
  // The range is followed by "and", which could add more verses, so it does not count as finished;
  // the plain word "today" in the next case does finish it.
  EXPECT_FALSE(finished_verse_range("Read John 3:16 to 18 and pray", none));
  auto done = finished_verse_range("Read John 3:16-18 today", none);
  ASSERT_TRUE(done);
  EXPECT_EQ(label(*done), "John 3:16-18");
  // Thirty could still become thirty one and so on, so the word after it is not proof enough.
  EXPECT_FALSE(finished_verse_range("John 3:16-30 today", none));
  // Nothing follows, so more of the range could still be on its way.
  EXPECT_FALSE(finished_verse_range("John 3:16-18", none));
  EXPECT_FALSE(finished_verse_range("Read John 3:16-18 and pray", none));
  EXPECT_FALSE(finished_verse_range("Read John 3:16-18 19", none));

  // 135 is above 100 and may be chapter and verse spoken together. The next line shows that 100
  // itself does not qualify.
  EXPECT_TRUE(has_run_together_number("Mark 135 to 37"));
  EXPECT_FALSE(has_run_together_number("Mark 100 to 37"));
  EXPECT_TRUE(has_run_together_number("Psalm 119 to 5"));
  // The range ends in a chapter and verse of its own, a shape that is not taken for a run-together
  // number.
  EXPECT_FALSE(has_run_together_number("Mark 135 to 3:7"));
}

// A range finished by the next utterance: what the two texts make, and
// what they must not make yet.
TEST(RangesAcrossUtterances, TheNextWordsFinishTheVerseThePreviousFinalEndedOn) {
  // Each row gives the previous final, the new text and the range expected from both. The refused
  // rows fail for different reasons, given beside them.
  struct Case {
    const char* previous;
    const char* next;
    const char* range;  // "" when none
  };
  const Case cases[] = {
      {"Let's read Numbers 6:24", "through 26", "Numbers 6:24-26"},
      {"Let's read Numbers 6:24.", "through 26.", "Numbers 6:24-26"},
      {"we read john ten eleven", "through eighteen and then", "John 10:11-18"},
      {"John 3:16", "up to verse 18", "John 3:16-18"},
      {"John 3:16", "through twenty", ""},      // may still become twenty four
      {"John 3:16", "through twenty.", "John 3:16-20"},
      {"John 3:16", "to 15", ""},               // ends before it begins
      {"John 3:16", "to 40", ""},               // past the chapter
      {"John 3:16", "to be honest", ""},
      {"John 3:16 says", "through 18", ""},     // the previous final went on
      {"Psalm 23", "through 4", ""},            // a chapter, not a verse
      {"John 3:16-18", "through 20", ""},       // a range already
      {"", "through 18", ""},
  };
  for (const auto& c : cases) {
    auto r = find_relative_reference(c.previous, c.next);
    EXPECT_EQ(r ? label(*r) : "", c.range) << c.previous << " + " << c.next;
    // Both functions must agree on every row: a text to read together exists exactly when a range
    // was found.
    EXPECT_EQ(find_trailing_book_verse(c.previous, c.next).has_value(), r.has_value()) << c.previous;
  }
  // The context as the parser reads it, its verse written out.
  EXPECT_EQ(find_trailing_book_verse("so we read numbers six twenty four", "through twenty six."),
            "so we read Numbers 6:24 through twenty six.");
  // The range word alone is enough to hold on, although no range can be given until its number
  // arrives.
  EXPECT_TRUE(continues_verse_range("Let's read Numbers 6:24", "through"));
  EXPECT_FALSE(continues_verse_range("Let's read Numbers 6:24", "thank you"));
  EXPECT_TRUE(ends_with_range_word("Let's read Numbers 6:24 through"));
  // "to" closes this text as well, but no verse stands before it, so nothing is waiting for an
  // end.
  EXPECT_FALSE(ends_with_range_word("I want to"));
  EXPECT_TRUE(ends_waiting_for_count("James 2:14 thru"));
}

}  // namespace
}  // namespace vantora::scripture
