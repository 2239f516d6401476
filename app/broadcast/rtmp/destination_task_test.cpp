// The destination task in virtual time, with a scripted connector: time-outs,
// back-off, quick closes and their notices, drops of a live stream, the
// give-up, and stops.
#include "app/broadcast/rtmp/destination_task.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <random>

#include "app/broadcast/rtmp/fake_server.h"
#include "app/broadcast/rtmp/intake.h"
#include "app/broadcast/rtmp/test_support.h"
#include "app/broadcast/rtmp/transport.h"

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
      std::atomic<int>* cancels;
      void cancel() override { ++*cancels; }
    };
    switch (p.kind) {
      case Plan::Silent: {
        auto n = std::make_unique<Never>();
        n->kept = std::move(done);
        n->cancels = &cancels_;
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
  int cancels() const { return cancels_; }

 private:
  std::mutex m_;
  std::function<Plan(int)> plan_;
  int attempts_ = 0;
  std::vector<std::shared_ptr<FakeWire>> wires_;
  std::atomic<int> cancels_{0};
};

// Counts the connects a real connector is asked for and the ones the task
// abandons.
class CountingConnector final : public Connector {
 public:
  explicit CountingConnector(std::shared_ptr<Connector> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<PendingConnect> connect(const std::string& host, uint16_t port, ConnectDone done) override {
    ++attempts_;
    struct Counted final : PendingConnect {
      std::unique_ptr<PendingConnect> inner;
      std::atomic<int>* cancels;
      void cancel() override {
        ++*cancels;
        if (inner) inner->cancel();
      }
    };
    auto c = std::make_unique<Counted>();
    c->inner = inner_->connect(host, port, std::move(done));
    c->cancels = &cancels_;
    return c;
  }
  std::unique_ptr<PendingConnect> secure(std::shared_ptr<RtmpConnection> tcp, const std::string& host,
                                         const LogLine& log, ConnectDone done) override {
    return inner_->secure(std::move(tcp), host, log, std::move(done));
  }
  int attempts() const { return attempts_; }
  int cancels() const { return cancels_; }

 private:
  std::shared_ptr<Connector> inner_;
  std::atomic<int> attempts_{0};
  std::atomic<int> cancels_{0};
};

// A server that never answers: a loopback listener whose accept queue is full
// (backlog 0, taken by one connection that is never accepted), so the kernel
// drops every further SYN and a connect to it stays pending. It listens on
// an address of 127/8 of its own, so the destination's label (its host) is
// new to the log.
class FullListener {
 public:
  FullListener() {
    std::random_device rd;
    host_ = "127." + std::to_string(1 + rd() % 254) + "." + std::to_string(rd() % 256) + "." +
            std::to_string(1 + rd() % 254);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host_.c_str(), &a.sin_addr) != 1) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    // The filler's last ACK may still be on its way through loopback.
    full_ = testing::eventually([&] { return queued() > backlog(); });
  }
  ~FullListener() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  bool full() const { return full_; }
  std::string url() const { return "rtmp://" + host_ + ":" + std::to_string(port_) + "/live"; }
  // For a listening socket the kernel reports its accept queue in
  // tcpi_unacked and the backlog in tcpi_sacked.
  uint32_t queued() const { return info().tcpi_unacked; }
  uint32_t backlog() const { return info().tcpi_sacked; }

 private:
  tcp_info info() const {
    tcp_info i{};
    socklen_t len = sizeof i;
    ::getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &i, &len);
    return i;
  }

  std::string host_;
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
  bool full_ = false;
};

class DestinationTaskTest : public ::testing::Test {
 protected:
  void start(std::function<Plan(int)> plan) {
    static int run = 0;  // a label of its own in every repetition: the log ring outlives the test
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string host;
    for (char c : name) host += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    host += "-" + std::to_string(++run) + ".test";
    connector_ = std::make_shared<ScriptedConnector>(std::move(plan));
    start_with("rtmp://" + host + "/live", connector_);
  }
  void start_with(const std::string& url, std::shared_ptr<Connector> connector) {
    task_ = &s.start("dest", url);
    DestinationTask t = std::move(*task_);
    // What the test keeps: the shared parts (the receiving end went to the task).
    stats_ = t.stats;
    stop_ = t.stop;
    keyframe_wait_ = t.keyframe_wait;
    handle_.emplace(s.rt.spawn(run_rtmp_destination(s.rt, std::move(t), std::move(connector))));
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

// The two silent servers: a connector that never completes, and the
// program's own connector against a loopback listener whose accept queue is
// full. Both in virtual time: the 10 s bound is the task's, on its clock.
enum class Silence { NeverCompletingConnector, FullAcceptQueue };
class SilentServerTest : public DestinationTaskTest, public ::testing::WithParamInterface<Silence> {};

TEST_P(SilentServerTest, TimesOutAndGivesUpAfterTheEleventhAttempt) {
  std::optional<FullListener> listener;
  std::function<int()> attempts, cancels;
  if (GetParam() == Silence::NeverCompletingConnector) {
    start([](int) { return Plan{Plan::Silent, {}}; });
    attempts = [this] { return connector_->attempts(); };
    cancels = [this] { return connector_->cancels(); };
  } else {
    listener.emplace();
    ASSERT_TRUE(listener->full()) << "the listener's accept queue did not fill";
    auto counting = std::make_shared<CountingConnector>(asio_connector(s.rt));
    start_with(listener->url(), counting);
    attempts = [counting] { return counting->attempts(); };
    cancels = [counting] { return counting->cancels(); };
  }
  const int64_t took = run_until([&] { return ended(); }, 400'000);
  // Eleven connects of 10 s and 2 + 4 + 8 + 16 × 7 = 126 s of back-off.
  EXPECT_EQ(took, 11 * CONNECT_LIMIT_MS + 126'000);
  EXPECT_EQ(attempts(), 11);
  EXPECT_EQ(cancels(), 11);
  const auto drops = lines_starting("stream dropped (");
  ASSERT_EQ(drops.size(), 10u);
  EXPECT_EQ(drops[0], "stream dropped (connection timed out); reconnect 1 in 2000ms (1/10 allowed)");
  EXPECT_EQ(drops[1], "stream dropped (connection timed out); reconnect 2 in 4000ms (2/10 allowed)");
  EXPECT_EQ(drops[2], "stream dropped (connection timed out); reconnect 3 in 8000ms (3/10 allowed)");
  EXPECT_EQ(drops[3], "stream dropped (connection timed out); reconnect 4 in 16000ms (4/10 allowed)");
  EXPECT_EQ(drops[9], "stream dropped (connection timed out); reconnect 10 in 16000ms (10/10 allowed)");
  EXPECT_EQ(lines().back(), "ended with error: connection timed out");
  EXPECT_EQ(*stats_->error.lock_ignoring_poison(), "connection timed out");
  EXPECT_EQ(s.registry.ended.lock_ignoring_poison()->at("dest"), "connection timed out");
  EXPECT_FALSE(registered());
  EXPECT_EQ(lines_starting("RTMP connecting to ").size(), 11u);
  // Nothing of ours got past the full queue.
  if (listener) {
    EXPECT_EQ(listener->queued(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(, SilentServerTest,
                         ::testing::Values(Silence::NeverCompletingConnector, Silence::FullAcceptQueue),
                         [](const auto& info) {
                           return info.param == Silence::NeverCompletingConnector ? "NeverCompletingConnector"
                                                                                   : "FullAcceptQueue";
                         });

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

// A server that accepts the connect and closes before accepting the publish,
// this long after the attempt began: under 8 s it is a quick close (the
// second one raises the notice), from 8 s on it is not.
struct CloseAfter {
  int64_t ms;
  bool quick;
};
class CloseBeforePublishTest : public DestinationTaskTest, public ::testing::WithParamInterface<CloseAfter> {};

TEST_P(CloseBeforePublishTest, OnlyClosesWithinEightSecondsCountAsQuick) {
  ServerScript holds;
  holds.publish = testing::PublishReply::Silent;
  start([&](int) { return Plan{Plan::Wire, holds}; });
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // The attempt begins at the step that ends its back-off, and the connect is instant.
    run_until([&] { return connector_->attempts() == attempt; }, 10'000);
    ASSERT_TRUE(testing::eventually([&] { return stats_->connect_accepted.load(); })) << attempt;
    run_until([] { return false; }, GetParam().ms);
    connector_->last_wire()->server_close();
    ASSERT_TRUE(testing::eventually([&] { return lines_starting("stream dropped (").size() == size_t(attempt); }));
  }
  EXPECT_EQ(notice(), GetParam().quick ? std::optional<std::string>(KEEPS_CLOSING_TEXT) : std::nullopt);
  EXPECT_EQ(lines_starting("ingest closed before publish-accept 2 times").size(), GetParam().quick ? 1u : 0u);
  stop_->store(true);
  run_until([&] { return ended(); }, 30'000);
}

INSTANTIATE_TEST_SUITE_P(, CloseBeforePublishTest, ::testing::Values(CloseAfter{7900, true}, CloseAfter{8000, false}),
                         [](const auto& info) { return "After" + std::to_string(info.param.ms) + "ms"; });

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

TEST_F(DestinationTaskTest, StreamStopDuringTheSixteenSecondBackOffEndsTheTaskAtOnce) {
  start([](int) { return Plan{Plan::Refused, {}}; });
  run_until([&] { return lines_starting("stream dropped (").size() == 4; }, 60'000);
  ASSERT_EQ(lines_starting("stream dropped (").back(),
            "stream dropped (connect failed: Connection refused); reconnect 4 in 16000ms (4/10 allowed)");
  run_until([] { return false; }, 5000);  // well into the wait
  // The request stream_stop makes first; then the command itself, which
  // answers at its first look once the task has gone.
  request_destination_stop(s.registry, std::string("dest"));
  const int64_t took = run_until([&] { return ended(); }, 5000, 10);
  EXPECT_LE(took, 100);
  auto stop = s.rt.spawn(stream_stop(s.rt, s.registry, std::string("dest")));
  EXPECT_EQ(run_until([&] { return stop.is_finished(); }, 1000, 10), 0);
  EXPECT_EQ(connector_->attempts(), 4);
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
  // The drop of the live stream itself is counted and explains nothing yet.
  ASSERT_TRUE(testing::eventually([&] { return lines_starting("stream dropped (").size() == 1; }));
  EXPECT_EQ(notice(), std::nullopt);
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
