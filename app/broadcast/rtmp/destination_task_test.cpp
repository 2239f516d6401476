// The destination task in virtual time, with a scripted connector: time-outs,
// back-off, quick closes and their notices, drops of a live stream, the
// give-up, and stops.
#include "app/broadcast/rtmp/destination_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "app/broadcast/rtmp/fake_server.h"
#include "app/broadcast/rtmp/test_support.h"

namespace vantora::broadcast_rtmp {
namespace {

using testing::FakeWire;
using testing::ServerScript;

// What one connection attempt meets.
struct Plan {
  enum Kind { Silent, Refused, Wire } kind = Wire;
  ServerScript script;
};

class ScriptedConnector final : public Connector {
 public:
  explicit ScriptedConnector(std::function<Plan(int attempt)> plan) : plan_(std::move(plan)) {}

  std::unique_ptr<PendingConnect> connect(const std::string&, uint16_t, ConnectDone done) override {
    Plan p;
    {
      std::lock_guard<std::mutex> l(m_);
      p = plan_(++attempts_);
    }
    struct Never final : PendingConnect {
      ConnectDone kept;
      bool* cancelled;
      void cancel() override { *cancelled = true; }
    };
    switch (p.kind) {
      case Plan::Silent: {
        auto n = std::make_unique<Never>();
        n->kept = std::move(done);
        n->cancelled = &cancelled_;
        return n;
      }
      case Plan::Refused:
        done(fail(AppError::msg("connect failed: Connection refused")));
        return nullptr;
      case Plan::Wire: {
        auto wire = std::make_shared<FakeWire>(p.script);
        {
          std::lock_guard<std::mutex> l(m_);
          wires_.push_back(wire);
        }
        done(std::shared_ptr<RtmpConnection>(wire));
        return nullptr;
      }
    }
    return nullptr;
  }
  std::unique_ptr<PendingConnect> secure(std::shared_ptr<RtmpConnection> tcp, const std::string&, const LogLine&,
                                         ConnectDone done) override {
    done(std::move(tcp));
    return nullptr;
  }

  int attempts() {
    std::lock_guard<std::mutex> l(m_);
    return attempts_;
  }
  std::shared_ptr<FakeWire> last_wire() {
    std::lock_guard<std::mutex> l(m_);
    return wires_.empty() ? nullptr : wires_.back();
  }
  bool cancelled() const { return cancelled_; }

 private:
  std::mutex m_;
  std::function<Plan(int)> plan_;
  int attempts_ = 0;
  std::vector<std::shared_ptr<FakeWire>> wires_;
  bool cancelled_ = false;
};

class DestinationTaskTest : public ::testing::Test {
 protected:
  void start(std::function<Plan(int)> plan) {
    static int run = 0;  // a label of its own in every repetition: the log ring outlives the test
    const std::string host = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                             std::to_string(++run) + ".test";
    task_ = &s.start("dest", "rtmp://" + host + "/live");
    connector_ = std::make_shared<ScriptedConnector>(std::move(plan));
    DestinationTask t = std::move(*task_);
    // What the test keeps: the shared parts (the receiving end went to the task).
    stats_ = t.stats;
    stop_ = t.stop;
    keyframe_wait_ = t.keyframe_wait;
    handle_.emplace(s.rt.spawn(run_rtmp_destination(s.rt, std::move(t), connector_)));
  }
  bool ended() { return handle_->is_finished(); }
  bool registered() { return s.registry.active.lock_ignoring_poison()->contains("dest"); }
  std::vector<std::string> lines() const { return testing::lines_of(stats_->label); }
  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  // Runs virtual time until `pred` or `limit_ms`.
  int64_t run_until(const std::function<bool()>& pred, int64_t limit_ms, int64_t step_ms = 100) {
    return s.advance_until(pred, limit_ms, step_ms);
  }
  std::optional<std::string> notice() const { return *stats_->notice.lock_ignoring_poison(); }
  ChunkSender sender() { return s.registry.active.lock_ignoring_poison()->at("dest").chunks; }

  testing::VirtualStreaming s;
  DestinationTask* task_ = nullptr;
  std::shared_ptr<ScriptedConnector> connector_;
  std::shared_ptr<DestinationStats> stats_;
  SharedFlag stop_;
  SharedFlag keyframe_wait_;
  std::optional<base::TaskHandle<void>> handle_;
};

TEST(ReconnectDelay, DoublesToSixteenSeconds) {
  const int64_t expected[] = {2000, 2000, 4000, 8000, 16000, 16000, 16000};
  for (uint32_t a = 0; a < std::size(expected); ++a) EXPECT_EQ(reconnect_delay_ms(a), expected[a]) << a;
}

TEST_F(DestinationTaskTest, SilentServerTimesOutAndGivesUpAfterTheEleventhAttempt) {
  start([](int) { return Plan{Plan::Silent, {}}; });
  const int64_t took = run_until([&] { return ended(); }, 400'000);
  // Eleven connects of 10 s and 2 + 4 + 8 + 16 × 7 = 126 s of back-off.
  EXPECT_EQ(took, 11 * CONNECT_LIMIT_MS + 126'000);
  EXPECT_EQ(connector_->attempts(), 11);
  EXPECT_TRUE(connector_->cancelled());
  const auto drops = lines_starting("stream dropped (");
  ASSERT_EQ(drops.size(), 10u);
  EXPECT_EQ(drops[0], "stream dropped (connection timed out); reconnect 1 in 2000ms (1/10 allowed)");
  EXPECT_EQ(drops[1], "stream dropped (connection timed out); reconnect 2 in 4000ms (2/10 allowed)");
  EXPECT_EQ(drops[2], "stream dropped (connection timed out); reconnect 3 in 8000ms (3/10 allowed)");
  EXPECT_EQ(drops[9], "stream dropped (connection timed out); reconnect 10 in 16000ms (10/10 allowed)");
  EXPECT_EQ(lines().back(), "ended with error: connection timed out");
  EXPECT_EQ(*stats_->error.lock_ignoring_poison(), "connection timed out");
  EXPECT_EQ(s.registry.ended.lock_ignoring_poison()->at("dest"), "connection timed out");
  EXPECT_FALSE(registered());
  EXPECT_EQ(lines_starting("RTMP connecting to ").size(), 11u);
}

TEST_F(DestinationTaskTest, QuickClosesRaiseTheNoticeAndEndWithTheRefusedText) {
  ServerScript closes;
  closes.publish = testing::PublishReply::Close;
  start([&](int) { return Plan{Plan::Wire, closes}; });
  // After the second attempt's end, before its back-off is over.
  run_until([&] { return connector_->attempts() == 2 && lines_starting("stream dropped (").size() == 2; }, 60'000);
  EXPECT_EQ(notice(), KEEPS_CLOSING_TEXT);
  run_until([&] { return ended(); }, 400'000);
  const auto warned = lines_starting("ingest closed before publish-accept ");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0], std::string("ingest closed before publish-accept 2 times: ") + KEEPS_CLOSING_TEXT);
  EXPECT_EQ(warned[1], std::string("ingest closed before publish-accept 5 times: ") + REFUSED_KEY_TEXT);
  EXPECT_EQ(notice(), REFUSED_KEY_TEXT);
  EXPECT_EQ(*stats_->error.lock_ignoring_poison(), REFUSED_KEY_TEXT);
  EXPECT_EQ(connector_->attempts(), 11);
}

TEST_F(DestinationTaskTest, AServerThatHoldsThePublishEightSecondsOrMoreIsNoQuickClose) {
  ServerScript holds;
  holds.publish = testing::PublishReply::Silent;  // the session gives up after 20 s
  start([&](int) { return Plan{Plan::Wire, holds}; });
  run_until([&] { return lines_starting("stream dropped (").size() == 3; }, 200'000);
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_TRUE(lines_starting("ingest closed").empty());
  stop_->store(true);
  run_until([&] { return ended(); }, 30'000);
}

TEST_F(DestinationTaskTest, LiveStreamDroppedAfterThirtySecondsStartsAgainFromAttemptOne) {
  start([&](int) { return Plan{Plan::Wire, {}}; });
  ASSERT_TRUE(testing::eventually([&] { return stats_->connected.load(); }));
  run_until([] { return false; }, 30'000);
  connector_->last_wire()->server_close();
  ASSERT_TRUE(testing::eventually([&] { return lines_starting("stream dropped (").size() == 1; }));
  EXPECT_EQ(lines_starting("stream dropped (")[0],
            "stream dropped (server closed the connection); reconnect 1 in 2000ms (1/10 allowed)");
  EXPECT_EQ(stats_->drop_times.lock_ignoring_poison()->size(), 1u);
  EXPECT_FALSE(stats_->connected.load());

  // A stop during the back-off ends the task within 100 ms, without an error.
  stop_->store(true);
  const int64_t took = run_until([&] { return ended(); }, 5000, 10);
  EXPECT_LE(took, 100);
  EXPECT_FALSE(registered());
  EXPECT_EQ(*stats_->error.lock_ignoring_poison(), std::nullopt);
  EXPECT_FALSE(s.registry.ended.lock_ignoring_poison()->contains("dest"));
  EXPECT_TRUE(lines_starting("ended with error").empty());
}

TEST_F(DestinationTaskTest, ShortLivedStreamsAreNotResetAndTheBackOffGrows) {
  start([&](int) { return Plan{Plan::Wire, {}}; });
  for (int drop = 1; drop <= 5; ++drop) {
    ASSERT_TRUE(testing::eventually([&] { return stats_->connected.load(); })) << drop;
    run_until([] { return false; }, 3000);
    connector_->last_wire()->server_close();
    ASSERT_TRUE(testing::eventually([&] { return lines_starting("stream dropped (").size() == size_t(drop); }));
    if (drop < 5) run_until([&] { return connector_->attempts() == drop + 1; }, 20'000);
  }
  const auto drops = lines_starting("stream dropped (");
  EXPECT_EQ(drops[3], "stream dropped (server closed the connection); reconnect 4 in 16000ms (4/10 allowed)");
  EXPECT_EQ(drops[4], "stream dropped (server closed the connection); reconnect 5 in 16000ms (5/10 allowed)");
  stop_->store(true);
  run_until([&] { return ended(); }, 1000, 10);
}

TEST_F(DestinationTaskTest, AfterGoingLiveAnUnreachableServerIsTriedUntilStopped) {
  start([&](int n) { return n == 1 ? Plan{Plan::Wire, {}} : Plan{Plan::Refused, {}}; });
  ASSERT_TRUE(testing::eventually([&] { return stats_->connected.load(); }));
  run_until([] { return false; }, 30'000);
  connector_->last_wire()->server_close();
  run_until([&] { return connector_->attempts() >= 51; }, 2'000'000);
  EXPECT_FALSE(ended());
  const auto drops = lines_starting("stream dropped (");
  EXPECT_EQ(drops[1], "stream dropped (connect failed: Connection refused); reconnect 2 in 4000ms (server out of "
                      "reach, trying until stopped)");
  EXPECT_EQ(notice(), UNREACHABLE_TEXT);
  stop_->store(true);
  run_until([&] { return ended(); }, 20'000);
  EXPECT_EQ(*stats_->error.lock_ignoring_poison(), std::nullopt);
}

TEST_F(DestinationTaskTest, ChunksQueuedDuringTheBackOffAreDiscarded) {
  start([&](int n) { return n == 1 ? Plan{Plan::Refused, {}} : Plan{Plan::Silent, {}}; });
  ASSERT_TRUE(testing::eventually([&] { return lines_starting("stream dropped (").size() == 1; }));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(sender().try_send(StreamChunk{std::make_shared<const std::vector<uint8_t>>(), 0, 3, false}));
  keyframe_wait_->store(true);
  run_until([&] { return connector_->attempts() == 2; }, 5000);
  EXPECT_FALSE(keyframe_wait_->load());
  // The queue is empty again: a full queue's worth fits.
  ChunkSender tx = sender();
  size_t fitted = 0;
  while (tx.try_send(StreamChunk{std::make_shared<const std::vector<uint8_t>>(), 0, 3, false})) ++fitted;
  EXPECT_EQ(fitted, CHUNK_QUEUE_CAPACITY);
  stop_->store(true);
  run_until([&] { return ended(); }, 1000, 10);
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
