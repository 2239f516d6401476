/*
 * Exercises the read-along word functions and trackers on small texts, without a display, a lock
 * or a clock. The tests go from splitting text into words, through matching heard words against a
 * verse, to trackers that keep state between utterances. In the tracker tests the order of calls
 * matters: a verse is set first, then interims and finals are fed to the same object. Expected
 * ends and starts are indexes into the verse words, so a run that ends on the fourth word has end
 * 3.
 */
#include "app/scripture/live/read_along.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantora::scripture {
namespace {

using Words = std::vector<std::string>;

// Turns a word list into one string, so that a mismatch prints as a readable sentence.
std::string joined(const Words& w) {
  std::string s;
  for (const auto& x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}

TEST(ReadAlongWordsTest, TokensNumbersAndSpellings) {
  struct Case {
    const char* text;
    const char* words;
  };
  // Numbers are where surprises lie: "1,000" splits at the comma and its "000" reads as zero,
  // "12345" and "16th" stay as written, and "007" loses its zeros. Spelling changes must not touch
  // words such as "four" or "hour", which merely end like "honour".
  const Case cases[] = {
      {"God\xE2\x80\x99s", "gods"},
      {"god's", "gods"},
      {"'tis", "tis"},
      {"it's", "its"},
      {"1,000", "one zero"},
      {"12345", "12345"},
      {"10", "ten"},
      {"3:16", "three sixteen"},
      {"16th", "16th"},
      {"2020", "two thousand twenty"},
      {"110", "one hundred ten"},
      {"007", "seven"},
      {"0", "zero"},
      {"Colour and color", "color and color"},
      {"honoured favourite saviour devour", "honored favorite savior devor"},
      {"four hour flour your", "four hour flour your"},
      {"The plough's odour", "the plows odor"},
      {"ÉGLISE—Über", "église über"},
      {"", ""},
      {"  ... !!", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joined(read_along_words(c.text)), c.words) << c.text;
    // A text with one letter beyond ASCII is read the long way; its other
    // words come out the same.
    auto wider = read_along_words(std::string(c.text) + " \xC3\xA9");
    // Stops the test before back() and pop_back() would run on an empty list, which is undefined
    // behaviour.
    ASSERT_FALSE(wider.empty()) << c.text;
    EXPECT_EQ(wider.back(), "\xC3\xA9") << c.text;
    wider.pop_back();
    EXPECT_EQ(joined(wider), c.words) << c.text;
  }
}

// The lookup compares exact lower-case words, so a caller has to pass words that went through
// read_along_words.
TEST(ReadAlongWordsTest, StopWords) {
  EXPECT_TRUE(is_read_along_stop_word("unto"));
  EXPECT_TRUE(is_read_along_stop_word("would"));
  EXPECT_FALSE(is_read_along_stop_word("god"));
  EXPECT_FALSE(is_read_along_stop_word("The"));  // words are lower-cased before this is asked
}

TEST(ReadAlongTrackerTest, FollowsReadingAndSplitWords) {
  Words verse = read_along_words("For God so loved the world");
  auto m = read_along_tracker(verse, read_along_words("for god so loved"));
  // An ASSERT rather than an EXPECT, since the lines below dereference the optional.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->chain, 4u);
  EXPECT_EQ(m->start, 0u);
  EXPECT_EQ(m->end, 3u);
  EXPECT_EQ(m->content, 2u);  // god, loved
  EXPECT_EQ(m->last_content, 3u);

  // One heard word for two written ones counts both.
  auto split = read_along_tracker({"light", "every", "where", "shines"}, {"light", "everywhere"});
  ASSERT_TRUE(split);
  EXPECT_EQ(split->chain, 3u);
  EXPECT_EQ(split->end, 2u);
  // Two heard words for one written one count once.
  auto pair = read_along_tracker({"light", "everywhere", "shines"}, {"light", "every", "where"});
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->chain, 2u);
  EXPECT_EQ(pair->end, 1u);
}

// With x1 to x5 behind it "meek" is the sixth word from the end and the run is too old. Dropping
// x5 makes it the fifth, which still counts.
TEST(ReadAlongTrackerTest, EmptyInputsAndStaleRuns) {
  EXPECT_FALSE(read_along_tracker({}, {"a"}));
  EXPECT_FALSE(read_along_tracker({"a"}, {}));
  // The run's last word is older than the last five heard words.
  Words verse = {"blessed", "are", "the", "meek"};
  Words heard = {"blessed", "are", "the", "meek", "x1", "x2", "x3", "x4", "x5"};
  EXPECT_FALSE(read_along_tracker(verse, heard));
  heard.pop_back();
  EXPECT_TRUE(read_along_tracker(verse, heard));
}

TEST(ReadAlongTrackerTest, RepeatAfterEightWordsStartsANewRun) {
  Words verse = {"grace", "and", "peace", "be", "unto", "you"};
  // "grace and peace" then eight other words, then "grace" again: the old run
  // at position 0 is stale, so the new, shorter run replaces it.
  Words heard = {"grace", "and", "peace", "o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "grace"};
  auto m = read_along_tracker(verse, heard);
  ASSERT_TRUE(m);
  // A chain of 1, not 3 or 4, proves that the old run was neither kept nor joined to the new one.
  EXPECT_EQ(m->chain, 1u);
  EXPECT_EQ(m->end, 0u);
}

// An interim is matched but leaves heard empty, because the next text of the same utterance
// repeats its words. A final is added to heard and ends the utterance, so skip_words is back at 0.
TEST(ReadAlongTrackerTest, FinalsGrowHeardInterimsDoNot) {
  ReadAlongTracker t;
  set_tracked_verse(t, "John:3:16", "For God so loved the world");
  auto interim = track_heard_words(t, "for god so", false);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->chain, 3u);
  EXPECT_TRUE(t.heard.empty());

  // 200 words are 40 more than the limit, so the oldest have to go.
  std::string long_final;
  for (int i = 0; i < 200; ++i) long_final += "word ";
  track_heard_words(t, long_final, true);
  EXPECT_EQ(t.heard.size(), READ_ALONG_HEARD_LIMIT);
  EXPECT_EQ(t.skip_words, 0u);

  // Same key: nothing changes; a new key empties what was heard.
  set_tracked_verse(t, "John:3:16", "other");
  // The other text is ignored because the key is the same; what was heard stays.
  EXPECT_EQ(t.heard.size(), READ_ALONG_HEARD_LIMIT);
  // Without carry, the three words already spoken in this utterance belong to the verse before and
  // are marked to be skipped.
  retarget_tracker(t, "John:3:17", "For God sent not his Son", false, "one two three");
  EXPECT_TRUE(t.heard.empty());
  EXPECT_EQ(t.skip_words, 3u);
  // The utterance goes on growing from the same beginning. Its first three words are skipped, and
  // "for god sent" matches from index 0 with a chain of 3.
  auto m = track_heard_words(t, "one two three for god sent", false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, 0u);
  EXPECT_EQ(m->chain, 3u);
}

// Reaching the last word is not enough: in the third case four of thirteen words are read, right
// up to the end, and the verse still does not count as read through.
TEST(ReadAlongTrackerTest, ReadThroughGrading) {
  struct Case {
    const char* verse;
    const char* heard;
    bool read_through;
  };
  const Case cases[] = {
      {"For God so loved the world that he gave his only begotten Son",
       "for god so loved the world that he gave his only begotten son", true},
      {"For God so loved the world that he gave his only begotten Son",
       "for god so loved the world that he gave", false},  // stopped short of the end
      {"For God so loved the world that he gave his only begotten Son", "his only begotten son", false},
      {"Jesus wept today in Bethany", "jesus wept today in bethany", false},  // five words: never judged
      {"In the beginning God created the heaven and the earth",
       "in the beginning god created the heaven and the earth", true},
  };
  for (const auto& c : cases) {
    // A fresh tracker for each case, as words heard in one would otherwise count in the next.
    ReadAlongTracker t;
    set_tracked_verse(t, "k", c.verse);
    auto m = track_heard_words(t, c.heard, true);
    ASSERT_TRUE(m) << c.verse;
    EXPECT_EQ(verse_read_through(t, *m), c.read_through) << c.heard;
  }
}

// Reading on can be seen in an interim, before the sentence is over. Waiting is measured in words:
// two finals of twenty make 40 and are still tolerated, and one more word gives up.
TEST(NextVerseTrackerTest, ReadsOnOrGivesUpAfterFortyWords) {
  NextVerseTracker t = new_next_verse_tracker(17, "John:3:17", "For God sent not his Son into the world", "", true);
  EXPECT_EQ(step_next_verse_tracker(t, "for god sent not his son", false), NextVerseStep::ReadOn);

  NextVerseTracker waiting = new_next_verse_tracker(17, "k", "For God sent not his Son into the world", "", true);
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "blah ";
  EXPECT_EQ(step_next_verse_tracker(waiting, twenty, true), NextVerseStep::KeepWaiting);
  EXPECT_EQ(step_next_verse_tracker(waiting, twenty, true), NextVerseStep::KeepWaiting);  // 40: not above
  EXPECT_EQ(step_next_verse_tracker(waiting, "blah", true), NextVerseStep::GiveUp);      // 41
}

// The next verse opens with all four words of the short one. Repeating those ends at index 3,
// below min_end 4, and proves nothing; the whole text ends at index 5 and counts as reading on.
TEST(NextVerseTrackerTest, ShortVerseRepeatMustBePassed) {
  ReadAlongTracker current;
  set_tracked_verse(current, "Luke:1:1", "Holy holy holy Lord");
  NextVerseTracker t =
      new_next_verse_tracker_after_short_verse(2, "Luke:1:2", "Holy holy holy Lord God almighty", current);
  EXPECT_EQ(t.min_end, 4u);
  EXPECT_EQ(step_next_verse_tracker(t, "holy holy holy lord", false), NextVerseStep::KeepWaiting);
  EXPECT_EQ(step_next_verse_tracker(t, "holy holy holy lord god almighty", false), NextVerseStep::ReadOn);
}

}  // namespace
}  // namespace vantora::scripture
