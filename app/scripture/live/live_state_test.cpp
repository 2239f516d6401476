#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <random>
#include <thread>

#include "app/scripture/live/follow.h"
#include "app/scripture/live/holds.h"
#include "app/scripture/live/live_test_fixture.h"
#include "app/scripture/live/spoken_navigation.h"
#include "app/scripture/live/translation_detector.h"
#include "app/scripture/live/voice_switch.h"

namespace vantora::scripture {
namespace {

using testing::LiveBench;

class EmissionTest : public LiveBench {};

// The check goes by the verse, not the spelling of the book: "john" matches "John" on the display.
// The caller still gets the verse back, so an answer with a value does not mean that an event went
// out.
TEST_F(EmissionTest, SingleVerseOnScreenIsNotSentAgainButARangeOnScreenIs) {
  on_display("John", 3, 16);
  auto r = emit_scripture_detected(state, ref("john", 3, 16), "interim", std::nullopt, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reference.verseStart, 16);
  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(has_log("John 3:16 is on screen already: not sent again"));

  // With 16-18 on the display, a call for 16 alone narrows the view, so it counts as something new
  // and is sent.
  on_display("John", 3, 16, 18);
  ASSERT_TRUE(emit_scripture_detected(state, ref("John", 3, 16), "interim", std::nullopt, false));
  auto sent = events->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "scripture_detected");
  EXPECT_NE(sent[0].payload.find("For God so loved the world"), std::string::npos);
}

// The same kind of range comes out cut or whole depending on how it was said, the reason it is
// sent for and the follow mode. Cutting is right only when read-along will bring up the remaining
// verses; otherwise they would never appear.
TEST_F(EmissionTest, RangeSaidPlainlyStartsAtItsFirstVerseOnlyWhilePassagesAreFollowed) {
  // Followed: read-along walks through the range from its first verse.
  scripture_follow_mode(state, FollowMode::Smart, true);
  auto plain = emit_scripture_detected(state, ref("John", 3, 16, 18, "John 3:16-18"), "interim", std::nullopt, false);
  ASSERT_TRUE(plain);
  // Passes both when there is no end verse and when the end equals the start, since either form
  // stands for the single verse 16.
  EXPECT_FALSE(plain->reference.verseEnd && *plain->reference.verseEnd != 16);
  // A range asked for by count is a request for all of it at once, so 23:1-3 stays whole although
  // passages are followed.
  auto which = emit_scripture_detected(state, ref("Psalms", 23, 1, 3, "the first three verses"), "interim",
                                       std::nullopt, false);
  ASSERT_TRUE(which);
  EXPECT_EQ(which->reference.verseEnd, 3);
  // A held range is released whole, whatever the follow mode.
  auto held = emit_scripture_detected(state, ref("Colossians", 3, 12, 14, "Colossians 3:12-14"), "held, grace",
                                      std::nullopt, false);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->reference.verseEnd, 14);
  ASSERT_TRUE(held->rangeVerses);
  EXPECT_EQ(held->rangeVerses->size(), 3u);

  // Not followed: nothing would show the rest, so the range goes up whole.
  scripture_follow_mode(state, FollowMode::Off, false);
  // The reference and wording are those of the first call, so the different outcome comes from the
  // follow mode alone.
  auto whole = emit_scripture_detected(state, ref("John", 3, 16, 18, "John 3:16-18"), "interim", std::nullopt, false);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->reference.verseEnd, 18);
  ASSERT_TRUE(whole->rangeVerses);
  EXPECT_EQ(whole->rangeVerses->front().verse, 16);
  EXPECT_EQ(whole->rangeVerses->back().verse, 18);
}

// An offer to the operator is not a showing. If it claimed the key, the verse would count as sent
// by this utterance before anyone had put it up.
TEST_F(EmissionTest, SuggestOnlyLeavesTheShownKeysAndIdsAlone) {
  auto r = emit_scripture_detected(state, ref("Romans", 8, 28), "read along, offered", std::nullopt, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->suggestOnly, true);
  // Two steps lead to the value: lock() gives a result that may be empty, and the guard inside it
  // gives access to the record.
  EXPECT_TRUE((*live().shown_keys.lock())->empty());
  EXPECT_TRUE((*live().shown_ids.lock())->empty());
  auto shown = emit_scripture_detected(state, ref("Romans", 8, 28), "interim", std::nullopt, false);
  ASSERT_TRUE(shown);
  // The key is book, chapter and first verse joined by colons, and the id map leads from that key
  // to the id of the result that was sent.
  EXPECT_TRUE((*live().shown_keys.lock())->contains("Romans:8:28"));
  EXPECT_EQ((**live().shown_ids.lock())["Romans:8:28"], shown->id);
}

TEST_F(EmissionTest, OtherTranslationTextAndNothingForAMissingVerse) {
  auto r = emit_scripture_detected(state, ref("John", 3, 16), "interim", std::string_view("kjv"), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->translation, "KJV");
  // John 3 ends at verse 36, so 99 finds no text and the call answers nothing. The event checked
  // on the next line is the one from the KJV call, which nothing has taken yet.
  EXPECT_FALSE(emit_scripture_detected(state, ref("John", 3, 99), "interim", std::nullopt, false));
  EXPECT_TRUE(event_names().empty() == false);
}

TEST(LogTextTest, LastWordsAndDetectionLine) {
  EXPECT_EQ(last_words_for_log("a b  c"), "a b c");
  // Thirteen words are one over the limit of 12, so "1" is dropped and the ellipsis marks the cut.
  // The case above shows that a double space does not produce an empty word.
  EXPECT_EQ(last_words_for_log("1 2 3 4 5 6 7 8 9 10 11 12 13"), "…2 3 4 5 6 7 8 9 10 11 12 13");
  VerseResult v;
  v.reference.book = "John";
  v.reference.chapter = 3;
  v.reference.verseStart = 16;
  v.reference.verseEnd = 18;
  v.reference.confidence = 0.9;
  v.reference.raw = "John 3:16-18";
  EXPECT_EQ(format_detection_log("final", v, true, "read John", "nothing", false),
            "final John 3:16-18 (c0.90, in the chapter on screen) ← \"John 3:16-18\" in \"read John\"; on screen: "
            "nothing; Auto Display off");
  // The key is built from the listed verses and not from the reference: the reference still says
  // 16-18, yet the key holds 16 and 17.
  v.rangeVerses = std::vector<RangeVerse>{{16, "a"}, {17, "b"}};
  v.translation = "KJV";
  EXPECT_EQ(passage_key(v), "john:3:[16, 17]:kjv");
}

// ---- holds -------------------------------------------------------------------

class HoldTest : public LiveBench {};

// The numbers fit the largest gap plus 150 ms, kept between 600 and 1200: 300 gives 450 and is
// raised to 600, 700 gives 850, 1100 gives 1250 and is lowered to 1200. Four gaps are too few to
// judge by, so the first case gets the full 1200 despite its short gaps.
TEST(HoldWaitTest, WaitFollowsTheLargestRecentGap) {
  struct Case {
    std::vector<int64_t> gaps;
    int64_t wait;
  };
  const Case cases[] = {
      {{100, 100, 100, 100}, 1200},
      {{300, 100, 100, 100, 100}, 600},
      {{700, 100, 100, 100, 100}, 850},
      {{1100, 100, 100, 100, 100}, 1200},
  };
  for (const auto& c : cases) EXPECT_EQ(hold_wait_for_gaps(c.gaps), c.wait);
  SpeechTiming t;
  add_gap(t, 3000);
  // The limit itself is still a gap within speech; one millisecond more is left out, so a long
  // silence cannot stretch later waits.
  add_gap(t, 3001);
  EXPECT_EQ(t.gaps, std::vector<int64_t>{3000});
  // Twenty more gaps make 21 for a ring of 20, so the oldest, 3000, falls out and the front
  // becomes 0.
  for (int i = 0; i < 20; ++i) add_gap(t, i);
  EXPECT_EQ(t.gaps.size(), SPEECH_GAP_RING);
  EXPECT_EQ(t.gaps.front(), 0);
}

TEST_F(HoldTest, SameChapterKeepsTimesAndReleasedKeyIsNotHeldAgain) {
  auto a = hold_detection(state, "John:3:16", ref("John", 3, 16));
  ASSERT_TRUE(a && a->first == HoldOutcome::Stored);
  clock->advance_ms(400);
  // A new verse in the same chapter replaces the held one but keeps held_at at 1,000,000, although
  // the clock is 400 ms on. Another chapter is a new detection, so John 4:1 below starts at
  // 1,000,400.
  auto b = hold_detection(state, "John:3:17", ref("John", 3, 17));
  ASSERT_TRUE(b && b->first == HoldOutcome::Stored);
  EXPECT_EQ((*live().held.lock())->held->held_at, 1'000'000);
  EXPECT_EQ(hold_detection(state, "John:3:17", ref("John", 3, 17))->first, HoldOutcome::AlreadyHeld);
  hold_detection(state, "John:4:1", ref("John", 4, 1));
  EXPECT_EQ((*live().held.lock())->held->held_at, 1'000'400);
  (*live().held.lock())->unshown_grace_key = "John:4:2";
  // A key whose release showed nothing is refused, otherwise the same words heard again would be
  // held and released in vain once more.
  EXPECT_EQ(hold_detection(state, "John:4:2", ref("John", 4, 2))->first, HoldOutcome::ReleasedKey);
}

// A release marker carries the number of the hold it was scheduled for. Arming gives the hold a
// fresh number, which makes the marker already under way stale: it must leave the hold alone, and
// the marker with the new number settles it.
TEST_F(HoldTest, ArmedHoldIgnoresTheOldMarkerAndAnUnshownReleaseRemembersItsKey) {
  auto stored = hold_detection(state, "John:3:16", ref("John", 3, 16));
  auto armed = arm_held_detection(state);
  ASSERT_TRUE(armed);
  EXPECT_NE(*armed, stored->second);
  EXPECT_FALSE(arm_held_detection(state));  // once only
  release_held_detection(state, stored->second);
  EXPECT_TRUE(event_names().empty());
  release_held_detection(state, *armed);
  EXPECT_EQ(event_names(), std::vector<std::string>{"scripture_detected"});
  EXPECT_TRUE(has_log("nothing followed \"John 3:16\" within 0 ms: shown as it stands"));

  // Verse 99 does not exist, so the release sends no event, but it leaves the key behind for later
  // holds to check against.
  auto missing = hold_detection(state, "John:3:99", ref("John", 3, 99));
  release_held_detection(state, missing->second);
  EXPECT_TRUE(event_names().empty());
  EXPECT_EQ((*live().held.lock())->unshown_grace_key, "John:3:99");
}

TEST_F(HoldTest, GraceReleaseRacingTheFinalSendsExactlyOnce) {
  // Two threads meet at a barrier for every run, then one settles the hold as
  // the final does and the other as the grace timer does, after a random
  // number of yields each.
  constexpr int RUNS = 10000;
  // The fixed seed gives the same yields on each run of the test; how the threads interleave is
  // still up to the scheduler.
  std::mt19937 rng(12);
  std::vector<std::pair<int, int>> delays(RUNS);
  for (auto& d : delays) d = {static_cast<int>(rng() % 3), static_cast<int>(rng() % 3)};
  std::vector<uint64_t> numbers(RUNS);
  std::atomic<int> sent{0};
  int wrong = 0;
  // Three parties, because the main thread takes part too. It writes the hold number and clears
  // the counter before `start`, and reads the counter after `done`, so the plain vector needs no
  // lock of its own.
  std::barrier start(3), done(3);
  std::thread final_side([&] {
    for (int run = 0; run < RUNS; ++run) {
      start.arrive_and_wait();
      for (int i = 0; i < delays[run].first; ++i) std::this_thread::yield();
      if (take_held_detection(state, false)) sent += 1;
      done.arrive_and_wait();
    }
  });
  std::thread timer_side([&] {
    for (int run = 0; run < RUNS; ++run) {
      start.arrive_and_wait();
      for (int i = 0; i < delays[run].second; ++i) std::this_thread::yield();
      {
        // Comparing the number and emptying the slot happen under one hold of the lock. Were it
        // let go in between, the final side could take the detection too and the run would count
        // 2.
        auto g = live().held.lock();
        if ((*g)->held && (*g)->held->hold_number == numbers[run]) {
          (*g)->held.reset();
          sent += 1;
        }
      }
      done.arrive_and_wait();
    }
  });
  for (int run = 0; run < RUNS; ++run) {
    sent = 0;
    // The slot is empty again once the run before has been settled, so the same key can be stored
    // anew and gets its own number.
    numbers[run] = hold_detection(state, "John:3:16", ref("John", 3, 16))->second;
    start.arrive_and_wait();
    done.arrive_and_wait();
    // Zero means the detection was lost, two means it was sent twice; both are wrong.
    if (sent.load() != 1) ++wrong;
  }
  final_side.join();
  timer_side.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(HoldTest, FlushSendsTheHeldFinalOfTheLastSession) {
  auto stored = hold_detection(state, "John:3:16", ref("John", 3, 16));
  **live().pending_final.lock() = stored->second;
  // The flush must come before the reset, because the reset empties the slot and the detection of
  // the last session's final would be lost with it.
  flush_held_from_last_session(state);
  reset_live_session(state);
  EXPECT_EQ(event_names(), std::vector<std::string>{"scripture_detected"});
  EXPECT_TRUE(has_log("eager[held from the last session's final]"));
  hold_detection(state, "John:3:17", ref("John", 3, 17));
  flush_held_from_last_session(state);  // no pending final: dropped by the reset
  reset_live_session(state);
  EXPECT_TRUE(event_names().empty());
  EXPECT_FALSE((*live().held.lock())->held);
}

// ---- follow mode ---------------------------------------------------------------

class FollowTest : public LiveBench {};

// Spaces around the word and its case do not matter, but the whole word must match: "smarter" and
// "sm art" fall back to Off, as does an empty text.
TEST(FollowModeTextTest, ModeTexts) {
  EXPECT_EQ(parse_follow_mode(" Smart "), FollowMode::Smart);
  EXPECT_EQ(parse_follow_mode("SUGGEST"), FollowMode::Suggest);
  EXPECT_EQ(parse_follow_mode("always"), FollowMode::Always);
  for (auto t : {"", "off", "follow", "smarter", "sm art"}) EXPECT_EQ(parse_follow_mode(t), FollowMode::Off) << t;
}

// Smart and Suggest both follow passages, so a change between them keeps the passage and sends it
// again for the windows to redraw. Always does not, so the passage is dropped and the payload
// "null" clears it there. Setting the mode it already has sends nothing.
TEST_F(FollowTest, SmartToAlwaysDropsThePassageAndSmartToSuggestResendsIt) {
  scripture_follow_mode(state, FollowMode::Smart, true);
  start_following_passage(state, "John", 3, {16, 17, 18, 20});
  auto sent = events->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].payload.find("\"label\":\"John 3:16-18, 20\""), std::string::npos);
  scripture_follow_mode(state, FollowMode::Suggest, true);
  sent = events->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].payload.find("\"following\":true"), std::string::npos);
  EXPECT_NE(sent[0].payload.find("\"queue\":[]"), std::string::npos);
  scripture_follow_mode(state, FollowMode::Always, true);
  sent = events->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, "null");
  EXPECT_FALSE((*live().follow.lock())->passage);
  scripture_follow_mode(state, FollowMode::Always, true);
  EXPECT_TRUE(events->take().empty());
}

// Auto display starts off, so the first call changes the follow mode alone and the pending switch
// survives. The second call turns auto display on, and that change clears it.
TEST_F(FollowTest, AutoDisplayChangeClearsThePendingSwitchOnlyWhenItChanges) {
  auto set_pending = [&] {
    (*state.sub_state<TranslationDetector>().lock())->pending = PendingTranslationSwitch{"DARBY", "KJV", {}, 5};
  };
  set_pending();
  scripture_follow_mode(state, FollowMode::Smart, false);
  EXPECT_TRUE((*state.sub_state<TranslationDetector>().lock())->pending);
  scripture_follow_mode(state, FollowMode::Smart, true);
  EXPECT_FALSE((*state.sub_state<TranslationDetector>().lock())->pending);
}

TEST_F(FollowTest, ChosenPassageNeedsTwoVersesAndAFollowingMode) {
  start_following_passage(state, "John", 3, {16, 17});  // mode off
  scripture_follow_mode(state, FollowMode::Suggest, true);
  start_following_passage(state, "John", 3, {16});
  EXPECT_TRUE(events->take().empty());
  on_display("John", 3, 17);
  // The order chosen by the operator is kept, not sorted: 20, 16, 17. Verse 17 is on the display,
  // so the passage starts at index 2, counted from 0, and is already marked as reached.
  start_following_passage(state, "John", 3, {20, 16, 17});
  auto sent = events->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].payload.find("\"label\":\"John 3:20, 16-17\""), std::string::npos);
  EXPECT_NE(sent[0].payload.find("\"index\":2"), std::string::npos);
  EXPECT_TRUE((*live().follow.lock())->passage->reached);
}

// Without auto display nothing goes up by itself, so there is no place in the passage yet: it is
// sent as not followed, with a null index, and with the id of the detection that brought it.
TEST_F(FollowTest, AnnouncedPassageWithAutoDisplayOffIsQueued) {
  scripture_follow_mode(state, FollowMode::Smart, false);
  PassageRequest req{"John", {16, 17, 18}, 3, false};
  auto passage = resolve_passage_verses(state, req);
  ASSERT_TRUE(passage);
  follow_announced_passage(state, *passage, std::string("id-1"));
  auto sent = events->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].payload.find("\"following\":false"), std::string::npos);
  EXPECT_NE(sent[0].payload.find("\"index\":null"), std::string::npos);
  EXPECT_NE(sent[0].payload.find("\"shownBy\":\"id-1\""), std::string::npos);
  EXPECT_TRUE(has_log("John 3:16-18 queued; Auto Display is off, so it is not followed"));
}

TEST_F(FollowTest, PassageVersesKeepOnlyTheListedOnesOfTheChapter) {
  auto p = resolve_passage_verses(state, {"John", {5, 6, 9}, 3, false});
  ASSERT_TRUE(p);
  ASSERT_EQ(p->rangeVerses->size(), 3u);
  EXPECT_EQ((*p->rangeVerses)[2].verse, 9);
  EXPECT_EQ(p->reference.raw, "John 3:5-6, 9");
  // One verse is no passage, and 40-41 lie beyond the 36 verses of the chapter. A single verse is
  // enough when the passage runs to the chapter's end: 34 becomes 34-36.
  EXPECT_FALSE(resolve_passage_verses(state, {"John", {16}, 3, false}));
  EXPECT_FALSE(resolve_passage_verses(state, {"John", {40, 41}, 3, false}));
  auto to_end = resolve_passage_verses(state, {"John", {34}, 3, true});
  ASSERT_TRUE(to_end);
  EXPECT_EQ(to_end->reference.verseEnd, 36);
}

// ---- spoken translation switch ------------------------------------------------------

class VoiceSwitchTest : public LiveBench {};

// The interim switches at once, without waiting for the utterance to end. The final repeats the
// same mention and so confirms it; a second event would switch the windows twice.
TEST_F(VoiceSwitchTest, InterimSwitchConfirmedByItsFinalSwitchesOnce) {
  scripture_follow_mode(state, FollowMode::Off, true);
  apply_voice_translation_switch(state, "switch to the Darby please", false);
  apply_voice_translation_switch(state, "switch to the Darby please", true);
  auto sent = events->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "translation_auto_detected");
  EXPECT_EQ(sent[0].payload, "{\"to\":\"DARBY\",\"show\":null}");
  EXPECT_EQ((*state.sub_state<ScriptureEngine>().lock())->translation, "DARBY");
  EXPECT_TRUE(has_log("Voice-switched translation to DARBY on \"switch to the Darby please\""));
}

// An interim may have been misheard, so a final that lacks the mention undoes its switch and goes
// back to KJV. The displayed verse is given WEB, which is neither side of the switch, so the
// `show` value can only have come from the display.
TEST_F(VoiceSwitchTest, FinalWithoutTheMentionSwitchesBackWithTheShownTranslation) {
  scripture_follow_mode(state, FollowMode::Off, true);
  auto shown = on_display("John", 3, 16);
  shown.translation = "WEB";
  display->shown = shown;
  apply_voice_translation_switch(state, "switch to the Darby please", false);
  apply_voice_translation_switch(state, "and now we read on", true);
  auto sent = events->take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].payload, "{\"to\":\"KJV\",\"show\":\"WEB\"}");
}

// The first call finds auto display off and does nothing. Later the final names Darby and then
// Webster: the last one named wins, and a correction one second after the switch is not held back.
TEST_F(VoiceSwitchTest, ReplacementInsideTheQuietPeriodAndNothingWithAutoDisplayOff) {
  apply_voice_translation_switch(state, "switch to the Darby please", false);
  EXPECT_TRUE(events->take().empty());
  scripture_follow_mode(state, FollowMode::Off, true);
  apply_voice_translation_switch(state, "switch to the Darby please", false);
  clock->advance_ms(1000);
  apply_voice_translation_switch(state, "switch to the Darby, no, read it in the Webster", true);
  auto sent = events->take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].payload, "{\"to\":\"WEBSTER\",\"show\":null}");
}

// ---- spoken navigation ------------------------------------------------------------------

class NavigationTest : public LiveBench {
 protected:
  // The base comes first because it builds the state used here. Events from the mode change are
  // taken away so that the tests see those of navigation alone.
  void SetUp() override {
    LiveBench::SetUp();
    scripture_follow_mode(state, FollowMode::Off, true);
    events->take();
  }
  // Answers the last detected verse since the previous read, or an empty text when there was none.
  // It takes the events, so calling it also clears the way for the next step.
  std::string last_target() {
    auto sent = events->take();
    std::string out;
    for (auto& e : sent)
      if (e.name == "scripture_detected") {
        auto j = records::Json::parse(e.payload);
        out = fmt::format("{} {}:{}", j["reference"]["book"].get<std::string>(), j["reference"]["chapter"].get<int>(),
                          j["reference"]["verseStart"].get<int>());
      }
    return out;
  }
};

// An interim repeats the words before it, so "next verse" turns up again in each longer text. The
// count of words already acted on keeps it to one step, 16 to 17; the final ends that count, and
// the same words then step on to 18.
TEST_F(NavigationTest, NextVerseOverGrowingInterimsAndTheFinalActsOnce) {
  set_position("John", 3, 16);
  EXPECT_TRUE(handle_spoken_navigation(state, "next verse", "next verse", false, false, std::nullopt, false));
  EXPECT_EQ(last_target(), "John 3:17");
  EXPECT_FALSE(handle_spoken_navigation(state, "next verse please", "next verse please", false, false, {}, false));
  EXPECT_FALSE(handle_spoken_navigation(state, "next verse please now", "", false, false, {}, false));
  EXPECT_FALSE(handle_spoken_navigation(state, "next verse please now.", "", true, false, {}, false));
  EXPECT_EQ(last_target(), "");
  // The next utterance starts counting again.
  EXPECT_TRUE(handle_spoken_navigation(state, "next verse", "next verse", true, false, {}, false));
  EXPECT_EQ(last_target(), "John 3:18");
}

TEST_F(NavigationTest, StepsCrossChaptersAndStopAtTheBookEdges) {
  struct Case {
    std::string book;
    int64_t chapter, verse;
    std::string said;
    std::string target;  // "" for nothing
  };
  // Chapter 3 of John has 36 verses and the book has 21 chapters: a verse step runs over into the
  // neighbouring chapter, but no step leaves the book. A chapter step lands on verse 1, whatever
  // verse it started from.
  const Case cases[] = {
      {"John", 3, 36, "next verse", "John 4:1"},
      {"John", 4, 1, "previous verse", "John 3:36"},
      {"John", 1, 1, "previous verse", ""},
      {"Revelation of John", 22, 21, "next verse", ""},
      {"John", 21, 1, "next chapter", ""},
      {"John", 3, 5, "previous chapter", "John 2:1"},
  };
  for (const auto& c : cases) {
    set_position(c.book, c.chapter, c.verse);
    handle_spoken_navigation(state, c.said, c.said, true, false, {}, false);
    EXPECT_EQ(last_target(), c.target) << c.said << " from " << c.chapter << ":" << c.verse;
  }
}

// John has no chapter 90. Were "verse 3" still acted on, it would be read in the current chapter
// and put up John 3:3, which nobody asked for.
TEST_F(NavigationTest, FailedChapterStepPassesOverTheVerseStepAfterIt) {
  set_position("John", 3, 16);
  EXPECT_FALSE(handle_spoken_navigation(state, "go to chapter 90 and then verse 3", "", true, false, {}, false));
  EXPECT_EQ(last_target(), "");
}

TEST_F(NavigationTest, WhileSearchingTheIgnoreLineIsWrittenOnceAndNothingActsLater) {
  set_position("John", 3, 16);
  set_scripture_hold(state, 5000);
  handle_spoken_navigation(state, "next verse", "next verse", false, false, {}, false);
  handle_spoken_navigation(state, "next verse and", "next verse and", false, false, {}, false);
  // Ending the hold does not free words heard during it. The final still contains "next verse",
  // but that was passed over while the operator searched, and acting on it now would replace what
  // the operator found.
  set_scripture_hold(state, 0);
  EXPECT_FALSE(handle_spoken_navigation(state, "next verse and so", "next verse and so", true, false, {}, false));
  auto lines = take_logs();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "token: Spoken navigation ignored: the operator is searching"), 1);
  EXPECT_EQ(last_target(), "");
}

TEST_F(NavigationTest, ManualDisplayBlocksWordsAlreadyHeard) {
  set_position("John", 3, 16);
  handle_spoken_navigation(state, "we will read the", "", false, false, {}, true);  // suppressed: counts nothing
  handle_spoken_navigation(state, "now next verse", "", false, false, {}, true);
  // This blocks the words of the utterance counted so far. Both interims were suppressed and
  // counted nothing, so there is nothing to block, and "next verse" in the final steps from 16 to
  // 17.
  note_manual_display(state);
  EXPECT_TRUE(handle_spoken_navigation(state, "now next verse", "", true, false, {}, false));
  EXPECT_EQ(last_target(), "John 3:17");  // a suppressed interim claimed nothing
}

// A colon, comma or apostrophe between letters or digits does not split a word: "3:16", "don't"
// and "1,000" count as one each. The ellipsis standing alone is no word, which leaves three in the
// second text.
TEST(NavigationWordsTest, JoinersInsideWords) {
  EXPECT_EQ(navigation_word_starts("read 3:16, don't stop").size(), 4u);
  EXPECT_EQ(navigation_word_starts("1,000 men … went").size(), 3u);
}

}  // namespace
}  // namespace vantora::scripture
