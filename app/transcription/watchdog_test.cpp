// The silence watchdog and the stops it makes, in virtual time: the test
// looks once per virtual second, as the task does, and speaks into the
// run's voice meter as the capture would.
#include "app/transcription/watchdog.h"

#include <gtest/gtest.h>

#include "app/transcription/start.h"
#include "app/transcription/stop.h"
#include "app/transcription/test_fixture.h"

namespace vantora::transcription {
namespace {

using testing::Event;

const Event NOTICE{"transcription_silence", R"({"secondsLeft":60})"};
const Event CANCELLED{"transcription_silence", R"({"secondsLeft":null})"};
const Event STOPPED{"transcription_status", "\"stopped\""};
const Event AUTO_STOPPED{"transcription_auto_stopped", "null"};

class Watchdog : public testing::TranscriptionBench {
 protected:
  void SetUp() override {
    TranscriptionBench::SetUp();
    cloud_->answer_now = testing::deepgram();
    begin_run();
  }
  // A new run, and its watchdog.
  void begin_run() {
    const size_t before = watchdogs().size();
    ASSERT_TRUE(start_transcription(state_));
    ASSERT_EQ(watchdogs().size(), before + 1);
    watch = watchdogs().back();
    log_->clear();
  }
  WatchTurn turn() { return silence_watchdog_turn(state_, watch.voice, watch.generation); }

  // `seconds` looks, one a virtual second; the index (from 1) of the look
  // that ended the watchdog, or 0 when it still watches.
  int look(int seconds) {
    for (int i = 1; i <= seconds; ++i) {
      clock_->advance_ms(1000);
      if (turn() == WatchTurn::End) return i;
    }
    return 0;
  }
  // Two seconds of speech, in blocks of 100 ms, metered as the capture does.
  void speak() {
    const AudioChunk loud(1600, 8000);
    for (int i = 0; i < 20; ++i) {
      clock_->advance_ms(100);
      auto v = watch.voice->lock();
      meter_block(**v, loud, ports(state_).clock->now_ms());
    }
  }
  // What the log holds but the capture thread's keep-awake lines: that
  // thread takes and gives back keep-awake on its own time, before or after
  // a stop has returned, so a check of what a stop did leaves them out.
  std::vector<Event> all_but_keep_awake() {
    std::vector<Event> out;
    for (const auto& e : log_->all())
      if (e.name != "keep_awake") out.push_back(e);
    return out;
  }
  std::vector<Event> silence_events() {
    std::vector<Event> out;
    for (const auto& e : log_->all())
      if (e.name.starts_with("transcription_")) out.push_back(e);
    return out;
  }

  testing::TranscriptionBench::Watchdog watch;
};

TEST_F(Watchdog, FiveMinutesOfSilenceWarnThenStopAMinuteLater) {
  testing::LogLines pipeline("pipeline");
  EXPECT_EQ(look(299), 0);
  EXPECT_TRUE(silence_events().empty());
  EXPECT_EQ(look(1), 0);
  EXPECT_EQ(silence_events(), std::vector<Event>{NOTICE}) << "at 300 s";
  EXPECT_EQ(look(59), 0);
  EXPECT_EQ(silence_events().size(), 1u);
  EXPECT_EQ(look(1), 1) << "the stop at 360 s ends the watchdog";
  EXPECT_EQ(silence_events(), (std::vector<Event>{NOTICE, STOPPED, AUTO_STOPPED, CANCELLED}));
  EXPECT_FALSE(engine_unlocked().running->load());
  EXPECT_EQ(history_->get().back(), "end");
  const auto lines = pipeline.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "info Quiet for 5 minutes: transcription stops in 60 s unless cancelled"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info Stopped after 5 minutes of silence"), lines.end());
}

TEST_F(Watchdog, VoiceOrKeepListeningCancelsTheNoticeAndTheMeasureStartsAgain) {
  struct Case {
    const char* name;
    bool by_voice;
  };
  const Case cases[] = {{"voice", true}, {"keep listening", false}};
  for (const Case& c : cases) {
    if (&c != &cases[0]) begin_run();
    ASSERT_EQ(look(300), 0);
    ASSERT_EQ(silence_events(), std::vector<Event>{NOTICE}) << c.name;
    ASSERT_EQ(look(20), 0);
    if (c.by_voice) {
      speak();
      // The cancel comes within a look or two of the voiced window closing.
      ASSERT_EQ(look(2), 0);
    } else {
      ASSERT_TRUE(transcription_keep_listening(state_));
    }
    EXPECT_EQ(silence_events(), (std::vector<Event>{NOTICE, CANCELLED})) << c.name;
    // No stop at 360 s; a new notice only after another 300 s of silence.
    EXPECT_EQ(look(290), 0) << c.name;
    EXPECT_EQ(silence_events().size(), 2u) << c.name;
    EXPECT_EQ(look(15), 0) << c.name;
    EXPECT_EQ(silence_events(), (std::vector<Event>{NOTICE, CANCELLED, NOTICE})) << c.name;
    ASSERT_TRUE(stop_transcription(state_, nullptr, StopReason::Requested));
    log_->clear();
  }
}

TEST_F(Watchdog, VoiceHeardInTheOpenWindowHoldsTheNoticeOff) {
  ASSERT_EQ(look(295), 0);
  // Speech the capture has not yet closed into a window of its own, just
  // when the five minutes are up.
  clock_->advance_ms(5200);
  {
    auto v = watch.voice->lock();
    for (int i = 0; i < 5; ++i) meter_block(**v, AudioChunk(1600, 8000), ports(state_).clock->now_ms());
  }
  clock_->advance_ms(300);
  EXPECT_EQ(turn(), WatchTurn::GoOn);
  EXPECT_TRUE(silence_events().empty()) << "the open window counts as voice";
  clock_->advance_ms(1000);
  EXPECT_EQ(turn(), WatchTurn::GoOn);
  EXPECT_TRUE(silence_events().empty()) << "the watchdog closed it as the capture would, as voice";
  EXPECT_EQ(look(299), 0);
  EXPECT_TRUE(silence_events().empty());
  EXPECT_EQ(look(1), 0);
  EXPECT_EQ(silence_events(), std::vector<Event>{NOTICE}) << "300 s after that voice";
}

TEST_F(Watchdog, ARunThatEndedOnItsOwnIsClosedOnceWithoutASecondStatus) {
  engine_unlocked().running->store(false);  // the session gave up and said so itself
  EXPECT_EQ(look(1), 1);
  EXPECT_EQ(silence_events(), std::vector<Event>{CANCELLED}) << "no transcription_status \"stopped\"";
  EXPECT_EQ(history_->get().back(), "end");
  EXPECT_EQ(state_.transcription_live_since_ms.load(), 0u);
  log_->clear();
  EXPECT_FALSE(*stop_transcription(state_, watch.voice, StopReason::EndedOnItsOwn)) << "closed once";
  EXPECT_EQ(all_but_keep_awake(), std::vector<Event>{});
}

TEST_F(Watchdog, ARunThatEndedOnItsOwnIsLeftAloneWhileANewStartIsOnItsWay) {
  engine_unlocked().running->store(false);
  engine_unlocked().pending_start = 99;
  EXPECT_EQ(look(3), 0) << "it keeps watching";
  EXPECT_TRUE(silence_events().empty());
  EXPECT_EQ(state_.transcription_live_since_ms.load(), 0u);
  engine_unlocked().pending_start = 0;
}

TEST_F(Watchdog, RacingStopsStopOnceAndTheSecondAnswersFalse) {
  ASSERT_EQ(look(360), 360);  // the silence stop
  log_->clear();
  const size_t history_calls = history_->get().size();
  EXPECT_FALSE(*stop_transcription(state_, watch.voice, StopReason::Silence));
  EXPECT_EQ(all_but_keep_awake(), std::vector<Event>{});
  EXPECT_EQ(history_->get().size(), history_calls);

  // The other way round: the operator first, then the watchdog's own look.
  begin_run();
  ASSERT_TRUE(*stop_transcription(state_, nullptr, StopReason::Requested));
  log_->clear();
  EXPECT_EQ(look(1), 1) << "its run is gone";
  EXPECT_EQ(all_but_keep_awake(), std::vector<Event>{});
}

TEST_F(Watchdog, ANewStartEndsTheOldWatchdogAtItsNextLook) {
  const auto old = watch;
  ASSERT_TRUE(stop_transcription(state_, nullptr, StopReason::Requested));
  ASSERT_TRUE(start_transcription(state_));
  ASSERT_EQ(watchdogs().size(), 2u);
  EXPECT_EQ(silence_watchdog_turn(state_, old.voice, old.generation), WatchTurn::End);
  EXPECT_EQ(silence_watchdog_turn(state_, watchdogs().back().voice, watchdogs().back().generation), WatchTurn::GoOn);
}

TEST_F(Watchdog, AHeldRevocationIsAppliedWhenTheRunEndsWhateverTheKeepAwakeSwitch) {
  state_.revocation_pending.store(true);
  testing::LogLines auth("auth");
  ASSERT_EQ(look(360), 360);
  EXPECT_FALSE(state_.revocation_pending.load());
  EXPECT_EQ(log_->named("sign_out").size(), 1u);
  EXPECT_EQ(auth.lines(), std::vector<std::string>{"warn applying the revocation held during the session"});
  // Applied once only.
  ASSERT_TRUE(stop_transcription(state_, nullptr, StopReason::Requested));
  EXPECT_EQ(log_->named("sign_out").size(), 1u);
}

TEST_F(Watchdog, TheEndOfEveryRunIsAnnounced) {
  ASSERT_EQ(look(360), 360);  // the silence stop
  EXPECT_EQ(runs_ended_.load(), 1) << "a data-home switch held during the run goes ahead now";
  begin_run();
  ASSERT_TRUE(stop_transcription(state_, nullptr, StopReason::Requested));
  EXPECT_EQ(runs_ended_.load(), 2);
}

}  // namespace
}  // namespace vantora::transcription
