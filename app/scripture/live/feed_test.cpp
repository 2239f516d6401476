// The scripture-detection feed: which queued items reach the history and
// live detection, and how often falling behind is logged. Virtual time: the
// live clock is a manual one and the loop is stepped by hand.
#include "app/scripture/live/feed.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/base/clock.h"
#include "app/scripture/live/live_state.h"
#include "app/shell/log.h"
#include "app/state/app_state.h"

namespace vantora::scripture {
namespace {

// Queues hand-built transcript items and checks which ones come out at two recording consumers and
// a log sink. The fixture's session generation, 7, is also the default for items, so a test makes
// an item stale by giving it another generation or by moving the session on. Except in the last
// test, items go into the fixture's own channel and feed_step runs on the test's thread, so order
// and time are fixed. The last test uses send_transcript_item and real threads, which is why the
// recorded lists are guarded by `m`.
class Feed : public ::testing::Test {
 protected:
  void SetUp() override {
    live_state(state).set_clock(clock);
    live_state(state).session_generation.store(7);
    FeedConsumers c;
    c.history = [this](const TranscriptItem& i, int64_t segment_ms) {
      std::lock_guard l(m);
      stored.push_back(fmt::format("{}{} @{}", i.is_final ? "final " : "interim ", i.text, segment_ms));
    };
    c.detect = [this](const TranscriptItem& i) {
      std::lock_guard l(m);
      detected.push_back(i.text);
    };
    set_feed_consumers(state, std::move(c));
    set_diag_event_sink([this](const DiagLine& l) {
      if (l.tag != "pipeline") return;
      std::lock_guard g(m);
      warnings.push_back(l.msg);
    });
  }
  // The sink captures the fixture, so it has to be removed before the fixture is destroyed.
  void TearDown() override { set_diag_event_sink({}); }

  TranscriptItem item(std::string text, bool is_final, uint64_t generation = 7, uint64_t epoch = 1) {
    TranscriptItem i;
    i.text = std::move(text);
    i.is_final = is_final;
    i.generation = generation;
    i.run_epoch = epoch;
    // Stamped from the manual clock, so an item handled without moving the clock has no lag and
    // sets off no warning.
    i.timestamp = static_cast<uint64_t>(clock->unix_ms());
    return i;
  }
  TranscriptItem pause(uint32_t quiet_ms) {
    TranscriptItem i = item("", false);
    i.speaker_quiet_ms = quiet_ms;
    return i;
  }
  // Queues everything first, as a busy detection thread finds it, then
  // works the queue through.
  void run(std::vector<TranscriptItem> items) {
    // All sends come before the first step: whether an interim is overtaken depends on what
    // already waits behind it, so stepping between sends would let each one through.
    for (auto& i : items) channel.send(std::move(i));
    while (feed_step(state, channel, loop)) {
    }
  }

  state::AppState state;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(0, 1'800'000'000'000);
  TranscriptPipeline channel;
  FeedLoop loop;
  std::mutex m;
  std::vector<std::string> stored, detected, warnings;
};

TEST_F(Feed, AnInterimIsDroppedOnlyWhenANewerInterimOfTheSameRunAndEpochFollows) {
  struct Case {
    const char* name;
    std::vector<TranscriptItem> queue;
    std::vector<std::string> detected;
  };
  // In the first case "a" and "a b" each have a newer interim behind them and go, while "a b c" is
  // last and stays. A final, a different epoch or a different generation behind an interim does
  // not displace it.
  const std::vector<Case> cases = {
      {"three interims behind a final: only the newest",
       {item("slow final", true), item("a", false), item("a b", false), item("a b c", false)},
       {"slow final", "a b c"}},
      {"an interim before a final is kept",
       {item("a", false), item("a b.", true)},
       {"a", "a b."}},
      {"a new connection's interim does not overtake the old one's",
       {item("old", false, 7, 1), item("new", false, 7, 2)},
       {"old", "new"}},
      {"a stale interim does not overtake a current one",
       {item("current", false, 7, 1), item("stale", false, 6, 1)},
       {"current"}},
      {"finals are never overtaken",
       {item("one.", true), item("two.", true)},
       {"one.", "two."}},
      {"a pause mark is no newer interim, and no words for detection",
       {item("a", false), pause(1200), item("a.", true)},
       {"a", "a."}},
  };
  for (const auto& c : cases) {
    detected.clear();
    stored.clear();
    run(c.queue);
    EXPECT_EQ(detected, c.detected) << c.name;
  }
}

TEST_F(Feed, OvertakenInterimsReachNeitherTheHistoryNorDetection) {
  // "a" gives way to "a b", which stays because only a pause mark and a final follow it. The mark
  // itself leaves no entry in either list.
  run({item("a", false), item("a b", false), pause(900), item("a b c.", true)});
  EXPECT_EQ(stored, (std::vector<std::string>{"interim a b @1800000000000", "final a b c. @1800000000000"}));
  EXPECT_EQ(detected, (std::vector<std::string>{"a b", "a b c."}));
}

TEST_F(Feed, LateItemsAreStoredButNeverDetected) {
  auto late = item("John 3:16 late.", true);
  late.late = true;
  // The word starts 10 s before the clock's time, and the stored time below is that start,
  // 1799999990000. The item without words falls back to its publication timestamp.
  late.words = {{"John", 1'799'999'990'000, 1'799'999'990'400}};
  run({late, item("on time.", true)});
  EXPECT_EQ(stored, (std::vector<std::string>{"final John 3:16 late. @1799999990000", "final on time. @1800000000000"}));
  EXPECT_EQ(detected, (std::vector<std::string>{"on time."}));
}

TEST_F(Feed, FinalsQueuedAtAStopAreStoredWithTheirRunAndNotDetected) {
  // The run of generation 7 was stopped while these waited in the queue.
  channel.send(item("said before the stop.", true));
  channel.send(item("an interim of it", false));
  // Both queued items still carry generation 7 when the session moves to 8, so they are stale by
  // the time they are stepped. The final is stored all the same; the interim is dropped from both
  // lists.
  live_state(state).session_generation.store(8);
  while (feed_step(state, channel, loop)) {
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"final said before the stop. @1800000000000"}));
  EXPECT_TRUE(detected.empty());
}

TEST_F(Feed, TheLagWarningComesAtMostOnceInTenSeconds) {
  auto published_ago = [&](int64_t ms) {
    auto i = item("words.", true);
    // Lag is made by backdating the item, which leaves the clock free to measure the gap between
    // warnings.
    i.timestamp = static_cast<uint64_t>(clock->unix_ms() - ms);
    return i;
  };
  run({published_ago(3500)});  // first warning
  clock->advance_ms(4000);
  run({published_ago(9000)});  // 4 s later: quiet
  clock->advance_ms(6000);
  // Both limits are met exactly here: 4000 + 6000 ms since the first warning and a lag of 3000 ms.
  // The warning is therefore due at the limit, not only beyond it.
  run({published_ago(3000)});  // 10 s after the first: again
  clock->advance_ms(1000);
  run({published_ago(2999)});  // not behind enough
  clock->advance_ms(20000);
  // 21 s after the last warning the interval no longer holds anything back, so the silence comes
  // from the lag alone, 1 ms short of 3000.
  run({published_ago(2999)});
  EXPECT_EQ(warnings, (std::vector<std::string>{"scripture detection is running 3.5 s behind the transcript",
                                                "scripture detection is running 3.0 s behind the transcript"}));
  EXPECT_EQ(detected.size(), 5u) << "a delayed item is still handled";
}

// A final that finds the feed idle is handled before its send returns, on
// the sender's thread; items sent while one is being handled wait and are
// handled after it, in order, by the detection thread.
TEST_F(Feed, AnIdleFeedHandlesTheItemOnTheSendersThreadABusyOneQueuesItInOrder) {
  std::promise<void> first_started, go_on;
  auto go_on_seen = go_on.get_future().share();
  std::vector<std::thread::id> threads;
  FeedConsumers c;
  c.detect = [&](const TranscriptItem& i) {
    {
      // This lock ends before the wait below; held any longer, it would block the test's own look
      // at `detected` while "held." is being handled.
      std::lock_guard l(m);
      detected.push_back(i.text);
      threads.push_back(std::this_thread::get_id());
    }
    if (i.text == "held.") {
      first_started.set_value();
      go_on_seen.wait();
    }
  };
  set_feed_consumers(state, std::move(c));
  const auto me = std::this_thread::get_id();

  send_transcript_item(state, item("alone.", true));
  {
    std::lock_guard l(m);
    ASSERT_EQ(detected, (std::vector<std::string>{"alone."})) << "handled before the send returned";
    EXPECT_EQ(threads.back(), me);
  }

  std::thread speaker([&] { send_transcript_item(state, item("held.", true)); });
  // Without this wait "second." could be sent before "held." has occupied the feed, and would then
  // be handled on this thread.
  first_started.get_future().wait();
  send_transcript_item(state, item("second.", true));
  send_transcript_item(state, item("third", false));
  {
    std::lock_guard l(m);
    // The two are "alone." and "held.". Both later sends have already returned, so they queued
    // their items instead of waiting for the handler.
    EXPECT_EQ(detected.size(), 2u) << "nothing overtakes the item being handled";
  }
  // Must come before the join: the speaker's send returns only after its handler does, and that
  // handler is waiting for this value.
  go_on.set_value();
  speaker.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls in real time, since the detection thread is not stepped by hand here; the deadline turns
  // a stuck queue into a failure instead of a hang.
  while (!pipeline_caught_up(state) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(pipeline_caught_up(state)) << "the queued items were not handled within 20 s";
  std::lock_guard l(m);
  EXPECT_EQ(detected, (std::vector<std::string>{"alone.", "held.", "second.", "third"}));
  // Thread ids are recorded in step with `detected`, so indexes 2 and 3 belong to "second." and
  // "third".
  EXPECT_NE(threads[2], me);
  EXPECT_NE(threads[3], me);
}

}  // namespace
}  // namespace vantora::scripture
