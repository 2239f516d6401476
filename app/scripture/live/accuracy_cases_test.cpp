// References said and typed the ways preachers say them, each spoken through
// the real feed in virtual time: with interims word by word as a cloud
// recogniser sends them, and as finals only with the next final inside the
// hold. What goes up must be exactly what a careful operator would put up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/records/json.h"
#include "app/scripture/live/follow.h"
#include "app/scripture/live/replay.h"

namespace vantora::scripture {
namespace {

struct Case {
  std::vector<std::string> said;  // one final each
  std::vector<std::string> shown;
};

// Every case here is one the program got wrong before.
const std::vector<Case> CASES = {
    // A range finished in the next final.
    {{"Let's read Numbers 6:24", "through 26"}, {"Numbers 6:24-26"}},
    {{"we read john ten eleven", "through eighteen"}, {"John 10:11-18"}},
    // A range held at the end of a final goes up whole.
    {{"Put on then, as we read in Colossians 3:12-14."}, {"Colossians 3:12-14"}},
    // Spoken colon and verse bind the verse.
    {{"mark ten colon forty five"}, {"Mark 10:45"}},
    {{"mark ten verse forty five"}, {"Mark 10:45"}},
    // "to", "through", "thru" after digits, spoken and typed.
    {{"acts two forty two through forty seven"}, {"Acts 2:42-47"}},
    {{"Hebrews 11:1 to 3"}, {"Hebrews 11:1-3"}},
    {{"James 2:14 through 17"}, {"James 2:14-17"}},
    {{"James 2:14 thru 17, faith without works"}, {"James 2:14-17"}},
    // Two verses are a range; lists are several references.
    {{"Romans 12 verses three and four"}, {"Romans 12:3-4"}},
    {{"Psalm 34 verses 4, 8 and 18"}, {"Psalms 34:4", "Psalms 34:8", "Psalms 34:18"}},
    {{"John 3:16, 18"}, {"John 3:16", "John 3:18"}},
    {{"rom 8:28-30,35"}, {"Romans 8:28-30", "Romans 8:35"}},
    {{"Ps 23, 24"}, {"Psalms 23:1", "Psalms 24:1"}},
    // Numbered books said as cardinals are the numbered books.
    {{"one timothy four twelve"}, {"1 Timothy 4:12"}},
    {{"two kings five fourteen"}, {"2 Kings 5:14"}},
    {{"second pete three nine"}, {"2 Peter 3:9"}},
    {{"one john four eight"}, {"1 John 4:8"}},
    // Numbers said digit by digit and with "hundred and".
    {{"psalm one oh three verse two"}, {"Psalms 103:2"}},
    {{"psalm one hundred and thirty nine verse fourteen"}, {"Psalms 139:14"}},
    // Fillers and clauses between the parts.
    {{"the book of Acts, chapter 2, verse, um, 38"}, {"Acts 2:38"}},
    {{"Luke chapter 19, starting at verse 1"}, {"Luke 19:1"}},
    {{"Our series in Nehemiah goes on, so find chapter 8 with me, verse 10"}, {"Nehemiah 8:10"}},
    {{"John's gospel chapter 14 verse 6"}, {"John 14:6"}},
    // Psalms by their ordinal.
    {{"the fifty first psalm"}, {"Psalms 51:1"}},
    {{"the hundredth psalm"}, {"Psalms 100:1"}},
    // Mishearings of book names in front of numbers, and only there.
    {{"Roman's 5:8"}, {"Romans 5:8"}},
    {{"Collisions 3:23"}, {"Colossians 3:23"}},
    {{"Ecclesiastics 3:1"}, {"Ecclesiastes 3:1"}},
    {{"Habakuk 2:4"}, {"Habakkuk 2:4"}},
    {{"he brews 12:2"}, {"Hebrews 12:2"}},
    {{"The collisions on the road held us up"}, {}},
    {{"he brews coffee for the team"}, {}},
    // A name followed by a number and what it counts.
    {{"Thanks Luke, 2 more minutes on the slides"}, {}},
    {{"Chase, 3 points ahead"}, {}},
    {{"Mark 5 percent of the offering goes to missions"}, {}},
    {{"Jude, 7 o'clock at the hall"}, {}},
    {{"John, 10 dollars for the lunch"}, {}},
    // A chapter announced and its verse in the next final, inside the hold.
    {{"turn to Hebrews chapter eleven", "verse one"}, {"Hebrews 11:1"}},
    {{"turn to Hebrews chapter eleven", "verse six"}, {"Hebrews 11:6"}},
    // Lists said without their commas, "through to", Psalms said the short way.
    {{"john ten verses ten eleven and twenty eight"}, {"John 10:10-11", "John 10:28"}},
    {{"read Romans 8:28 through to verse 30"}, {"Romans 8:28-30"}},
    {{"psalm one nineteen verse one oh five thy word is a lamp"}, {"Psalms 119:105"}},
};

std::string said_of(const Case& c) {
  std::string out;
  for (const auto& s : c.said) out += (out.empty() ? "" : " / ") + s;
  return out;
}

class AccuracyCases : public ::testing::Test {
 protected:
  // What goes up for one case; `pace` says how it is spoken and `pause_ms`
  // is the silence before each final after the first.
  std::vector<std::string> shown(const Case& c, const SpeechPace& pace, int64_t pause_ms) {
    LiveReplay replay{std::filesystem::path(VANTORA_BINARY_DIR)};
    EXPECT_TRUE(replay.ready());
    for (size_t i = 0; i < c.said.size(); ++i) {
      if (i) replay.advance(pause_ms);
      replay.speak(c.said[i], pace);
    }
    replay.advance(4000);
    return detected_labels(replay.take_events());
  }
};

TEST_F(AccuracyCases, WithInterimsWordByWord) {
  for (const auto& c : CASES) EXPECT_EQ(shown(c, SpeechPace{}, 700), c.shown) << said_of(c);
}

TEST_F(AccuracyCases, FinalsOnlyWithTheNextFinalInsideTheHold) {
  SpeechPace finals_only;
  finals_only.interim_every = 0;
  finals_only.word_ms = 200;
  for (const auto& c : CASES) EXPECT_EQ(shown(c, finals_only, 100), c.shown) << said_of(c);
}

// A held range goes up with every verse of it, not as its first verse.
TEST_F(AccuracyCases, HeldRangeIsReleasedWithItsVerses) {
  LiveReplay replay{std::filesystem::path(VANTORA_BINARY_DIR)};
  ASSERT_TRUE(replay.ready());
  replay.say("Put on then, as we read in Colossians 3:12-14.", true);
  EXPECT_TRUE(replay.take_events().empty()) << "held for its next words";
  replay.advance(1500);
  auto events = replay.take_events();
  auto sent = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "scripture_detected"; });
  ASSERT_NE(sent, events.end());
  auto v = records::from_json_text<VerseResult>(sent->payload);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->reference.verseStart, 12);
  EXPECT_EQ(v->reference.verseEnd, 14);
  ASSERT_TRUE(v->rangeVerses);
  ASSERT_EQ(v->rangeVerses->size(), 3u);
  EXPECT_EQ((*v->rangeVerses)[2].verse, 14);
  EXPECT_NE((*v->rangeVerses)[2].text.find("charity"), std::string::npos);
}

// Following passages, a range finished on the next utterance's interim is
// followed at once; its final confirms it instead of following it again, and
// the verse the first final ended on never goes up alone.
TEST_F(AccuracyCases, RangeFinishedInTheNextUtteranceIsFollowedFromItsInterim) {
  LiveReplay replay{std::filesystem::path(VANTORA_BINARY_DIR)};
  ASSERT_TRUE(replay.ready());
  replay.follow(FollowMode::Smart, true);
  replay.say("Let's read Numbers 6:24", true);
  replay.advance(400);
  replay.say("through 26", false);
  auto interim_reasons = replay.take_reasons();
  EXPECT_NE(std::find(interim_reasons.begin(), interim_reasons.end(),
                      "scripture: range heard on an interim: Numbers 6:24-26"),
            interim_reasons.end())
      << ::testing::PrintToString(interim_reasons);
  replay.advance(300);
  replay.say("through 26.", true);
  replay.advance(2000);
  std::vector<std::string> reasons = interim_reasons;
  for (auto& r : replay.take_reasons()) reasons.push_back(std::move(r));
  EXPECT_EQ(std::count(reasons.begin(), reasons.end(), "scripture: following the announced passage Numbers 6:24-26"),
            1)
      << ::testing::PrintToString(reasons);
  EXPECT_EQ(detected_labels(replay.take_events()), std::vector<std::string>{"Numbers 6:24-26"});
}

// Following passages, a range said in one breath is followed from its final;
// the verse held at its start while the interims came in never goes up alone
// when its wait runs out.
TEST_F(AccuracyCases, FollowedRangeTakesOverTheVerseHeldAtItsStart) {
  for (const char* said : {"We will read Matthew 6:25 to 34 about worry today.",
                           "Psalm 103 verses 2 and 3 forget not all his benefits"}) {
    LiveReplay replay{std::filesystem::path(VANTORA_BINARY_DIR)};
    ASSERT_TRUE(replay.ready());
    replay.follow(FollowMode::Smart, true);
    replay.speak(said);
    replay.advance(4000);
    auto reasons = replay.take_reasons();
    EXPECT_EQ(std::count_if(reasons.begin(), reasons.end(),
                            [](const std::string& r) { return r.find("shown as it stands") != std::string::npos; }),
              0)
        << said << ::testing::PrintToString(reasons);
    EXPECT_EQ(detected_labels(replay.take_events()).size(), 1u) << said;
  }
}

}  // namespace
}  // namespace vantora::scripture
