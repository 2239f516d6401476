// One publishing attempt against the in-memory ingest: refusals, the
// server's ends, the set-up and publish limits in virtual time, what goes on
// the wire once live, and the stop.
#include "app/broadcast/rtmp/session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/broadcast/rtmp/fake_server.h"
#include "app/broadcast/rtmp/intake.h"
#include "app/broadcast/rtmp/messages.h"
#include "app/broadcast/rtmp/test_support.h"

namespace vantora::broadcast_rtmp {
namespace {

using testing::FakeWire;
using testing::ServerScript;
using Bytes = std::vector<uint8_t>;

// Runs the real session against a FakeWire under virtual time. Each test gets a new registered
// destination; its queue, stats and stop flag are the ones the session works on, so tests steer
// and observe it through task_.
class Session : public ::testing::Test {
 protected:
  // A destination registered as stream_start does it, with a label of its own.
  void SetUp() override {
    const std::string host = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".test";
    task_ = &s.start("dest", "rtmp://" + host + "/live", key_);
  }
  // Spawns the session without waiting for it, so a test can script the server, move the clock or
  // set the stop flag while it runs.
  base::TaskHandle<Result<void>> run(std::shared_ptr<FakeWire> wire) {
    PublishSession p;
    p.runtime = &s.rt;
    p.registry = &s.registry;
    p.connection = wire;
    p.app = "live";
    p.key = key_;
    p.tc_url = "rtmp://x.test:1935/live";
    p.chunks = &task_->chunks;
    p.stats = task_->stats;
    p.stop = task_->stop;
    // A constant fill in place of the system generator makes the handshake bytes the same on every
    // run.
    p.random = [](std::span<uint8_t> out) { std::fill(out.begin(), out.end(), uint8_t{7}); };
    return s.rt.spawn(rtmp_publish_session(std::move(p)));
  }
  // Flattens the nested result into one string: still running, ended without a result, ok, or the
  // error text. The 20 seconds are real time and only keep a hung session from blocking the test.
  static std::string outcome(base::TaskHandle<Result<void>>& h) {
    auto r = h.join_for(std::chrono::seconds(20));
    if (!r) return "<still running>";
    if (!*r) return "<task ended without result>";
    return **r ? "ok" : fmt_app_error((**r).error());
  }
  void queue(uint8_t kind, uint32_t ts, bool key = false, Bytes data = {0x01, 0x02}) {
    ASSERT_TRUE(sender().try_send(StreamChunk{std::make_shared<const Bytes>(std::move(data)), ts, kind, key}));
  }
  // Fetched from the registry for each use and not stored in the fixture, because the closed-queue
  // test relies on the queue closing when the registry's sender goes away.
  ChunkSender sender() {
    auto active = s.registry.active.lock_ignoring_poison();
    return active->at("dest").chunks;
  }
  std::vector<std::string> lines() const { return testing::lines_of(task_->stats->label); }

  testing::VirtualStreaming s;
  DestinationTask* task_ = nullptr;
  // Longer than 101 characters, so FCUnpublish needs more than one 128-byte chunk.
  std::string key_ = "session-key-" + std::string(120, 'k');
};

// Covers ends that come before the stream is live, so started_ms and connected must stay unset.
// Only the bad stream name gets past the connect step, which is why accepted is true for it alone.
TEST_F(Session, RefusalsAndEndsOfTheServer) {
  struct Case {
    ServerScript script;
    std::string error;
    bool accepted;
  };
  ServerScript reject;
  reject.connect = testing::ConnectReply::Reject;
  ServerScript bad_name;
  bad_name.publish = testing::PublishReply::BadName;
  ServerScript during;
  during.close_during_handshake = true;
  ServerScript after;
  after.close_after_handshake = true;
  const Case cases[] = {
      {reject, "connection rejected: no such application", false},
      {bad_name,
       "the stream key is already in use \xE2\x80\x94 end the other broadcast, or wait ~a minute for the server to "
       "release it (server said NetStream.Publish.BadName)",
       true},
      {during, "server closed during handshake", false},
      {after, "server closed the connection", false},
  };
  for (const auto& c : cases) {
    // The cases share one destination and its stats, so the flag left by the bad-name case would
    // otherwise carry over into the next one.
    task_->stats->connect_accepted.store(false);
    auto h = run(std::make_shared<FakeWire>(c.script));
    EXPECT_EQ(outcome(h), c.error);
    EXPECT_EQ(task_->stats->connect_accepted.load(), c.accepted) << c.error;
    EXPECT_EQ(task_->stats->started_ms.load(), 0u);
    EXPECT_FALSE(task_->stats->connected.load());
  }
}

TEST_F(Session, ServerThatNeverAcceptsEndsAfterTwentySecondsWithinATick) {
  ServerScript silent;
  silent.connect = testing::ConnectReply::Silent;
  auto wire = std::make_shared<FakeWire>(silent);
  auto h = run(wire);
  // Virtual time may move only once a message is on the wire: by then the handshake is over, and
  // the 10-second set-up limit can't end the session in place of the publish deadline.
  ASSERT_TRUE(wire->wait_for([](const auto& m) { return !m.empty(); }));
  const int64_t waited = s.advance_until([&] { return h.is_finished(); }, 30'000);
  EXPECT_EQ(outcome(h), NEVER_ACCEPTED_TEXT);
  EXPECT_GE(waited, PUBLISH_DEADLINE_MS);
  // The deadline is checked once per turn of the session's loop, so the error may come up to one
  // tick late: between 20,000 and 20,200 ms.
  EXPECT_LE(waited, PUBLISH_DEADLINE_MS + SESSION_TICK_MS);
}

TEST_F(Session, SilentHandshakeTimesOutAndAStopThereEndsQuietly) {
  ServerScript silent;
  silent.silent_handshake = true;
  auto h = run(std::make_shared<FakeWire>(silent));
  const int64_t waited = s.advance_until([&] { return h.is_finished(); }, 20'000);
  EXPECT_EQ(outcome(h), "handshake timed out");
  // Exact, not a range, because the last wait of the handshake is cut to end at the deadline
  // itself.
  EXPECT_EQ(waited, SETUP_LIMIT_MS);

  auto wire = std::make_shared<FakeWire>(silent);
  auto stopped = run(wire);
  // The condition is never true, so this simply moves the clock 300 ms into the silent handshake
  // before the stop is set.
  s.advance_until([] { return false; }, 300);
  task_->stop->store(true);
  const int64_t noticed = s.advance_until([&] { return stopped.is_finished(); }, 1000);
  EXPECT_EQ(outcome(stopped), "ok");
  EXPECT_LE(noticed, STOP_POLL_MS);
  EXPECT_TRUE(wire->command_names().empty());  // no FCUnpublish before a connect
}

TEST_F(Session, LiveStreamOnTheWireAndItsStop) {
  {
    // Stored before the session starts, so that go_live() finds both records and sends them ahead
    // of any queued chunk.
    auto records = s.registry.config_records.lock_ignoring_poison();
    records->video = std::make_shared<const Bytes>(Bytes{0x01, 0x64, 0x00, 0x1F});
    records->audio = std::make_shared<const Bytes>(Bytes{0x11, 0x88});
  }
  ServerScript later;
  // With no automatic reply to the publish, the test chooses the moment of acceptance and can
  // queue chunks both before and after it.
  later.publish = testing::PublishReply::Silent;
  auto wire = std::make_shared<FakeWire>(later);
  auto h = run(wire);
  ASSERT_TRUE(wire->wait_for([](const auto& m) {
    return std::any_of(m.begin(), m.end(), [](const RtmpMessage& x) { return x.type == MSG_AMF0_COMMAND && x.stream_id == 1; });
  }));
  EXPECT_TRUE(task_->stats->connect_accepted.load());
  // Queued before the publish is accepted: all discarded.
  queue(KIND_VIDEO_CONFIG, 0);
  queue(KIND_VIDEO, 1000, true);
  // An empty queue shows that the session took the early chunks instead of leaving them to be sent
  // after the acceptance.
  ASSERT_TRUE(testing::eventually([&] { return task_->chunks.size() == 0; }));

  Bytes start;
  Amf0Object info;
  info.members = {{"level", "status"}, {"code", "NetStream.Publish.Start"}};
  write_message(start, 3, 0, MSG_AMF0_COMMAND, 1, amf0_encode(std::vector<Amf0Value>{"onStatus", 0.0, Amf0Value(), info}), 128);
  wire->server_send(start);
  // Connected is set after the metadata and the stored records are written, so nothing queued from
  // here on is discarded as too early.
  ASSERT_TRUE(testing::eventually([&] { return task_->stats->connected.load(); }));
  EXPECT_GT(task_->stats->started_ms.load(), 0u);

  queue(KIND_VIDEO_CONFIG, 3900, false, {0x01, 0x64, 0x00, 0x1F});  // the record already sent: dropped
  queue(KIND_AUDIO_CONFIG, 3950, false, {0x12, 0x10});  // a newer record before the first key frame: sent at 0
  queue(KIND_AUDIO, 4000);            // before the first key frame: dropped
  queue(KIND_VIDEO, 4500);            // a delta before it: dropped
  queue(KIND_VIDEO, 5000, true);      // the stream starts: 0
  queue(KIND_AUDIO, 4990);            // earlier than the base: 0
  queue(KIND_VIDEO, 5033);            // 33
  auto media = [](const std::vector<RtmpMessage>& m) {
    std::vector<RtmpMessage> out;
    for (const auto& x : m)
      if (x.type == MSG_VIDEO || x.type == MSG_AUDIO || x.type == MSG_AMF0_DATA) out.push_back(x);
    return out;
  };
  // Seven messages: the metadata, two stored records, the newer audio record, and the three pieces
  // at 5000, 4990 and 5033. The other three queued chunks must leave no trace.
  ASSERT_TRUE(wire->wait_for([&](const auto& m) { return media(m).size() == 7; })) << media(wire->messages()).size();
  const auto sent = media(wire->messages());
  EXPECT_EQ(sent[0].type, MSG_AMF0_DATA);
  auto meta = amf0_decode_all(sent[0].body);
  ASSERT_TRUE(meta);
  EXPECT_EQ(*(*meta)[0].string(), "@setDataFrame");
  EXPECT_EQ(*(*(*meta)[2].object()->find("width")).number(), 1280);
  struct Expected {
    uint8_t type;
    uint32_t ts;
    Bytes body;
  };
  // In sending order after the metadata: the stored video and audio records, the newer audio
  // record, then the key frame, the audio before its base and the delta frame.
  const Expected expected[] = {
      {MSG_VIDEO, 0, {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x64, 0x00, 0x1F}},
      {MSG_AUDIO, 0, {0xAF, 0x00, 0x11, 0x88}},
      {MSG_AUDIO, 0, {0xAF, 0x00, 0x12, 0x10}},
      {MSG_VIDEO, 0, {0x17, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02}},
      {MSG_AUDIO, 0, {0xAF, 0x01, 0x01, 0x02}},
      {MSG_VIDEO, 33, {0x27, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02}},
  };
  uint64_t media_bytes = 0;
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(sent[i + 1].type, expected[i].type) << i;
    EXPECT_EQ(sent[i + 1].timestamp, expected[i].ts) << i;
    EXPECT_EQ(sent[i + 1].body, expected[i].body) << i;
    // The first two rows are sent by go_live() and aren't counted in bytes_sent. The other four
    // bodies add up to 4 + 7 + 4 + 7 = 22 bytes.
    if (i >= 2) media_bytes += expected[i].body.size();
  }
  // Only what went through the queue counts, with its chunk headers.
  EXPECT_GT(task_->stats->bytes_sent.load(), media_bytes);
  // Allows up to 20 bytes of chunk header for each of the four packets, so the total must stay
  // below 22 + 80 = 102. Counting the metadata or the stored records as well would push it up.
  EXPECT_LT(task_->stats->bytes_sent.load(), media_bytes + 4 * 20);

  task_->stop->store(true);
  s.advance_until([&] { return h.is_finished(); }, 1000);
  EXPECT_EQ(outcome(h), "ok");
  const auto names = wire->command_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "FCUnpublish");
  auto last = wire->messages().back();
  auto fc = amf0_decode_all(last.body);
  ASSERT_TRUE(fc);  // whole: cut at the 4096 bytes announced, not at 128
  // The 132-character key makes the body 159 bytes: 14 for the name, 9 for the number, 1 for the
  // null and 135 for the key. Cut at 128 it would need a second chunk, and a server expecting
  // larger chunks would misread it.
  EXPECT_EQ(*(*fc)[1].number(), 22);
  EXPECT_EQ(*(*fc)[3].string(), key_);
  // Also fixes the order of the set-up: createStream comes from the request that handle() appends
  // to its list, so it has to follow releaseStream and FCPublish, which are written directly.
  EXPECT_EQ(names, (std::vector<std::string>{"connect", "releaseStream", "FCPublish", "createStream", "publish",
                                             "FCUnpublish"}));
  const auto l = lines();
  EXPECT_NE(std::find(l.begin(), l.end(), "RTMP publish accepted \xE2\x80\x94 LIVE"), l.end());
  EXPECT_EQ(l.back(), "stream stopped");
  // The stream key is a credential, so it must not show up in any diagnostic line.
  for (const auto& line : recent_diag_lines()) EXPECT_EQ(line.msg.find(key_), std::string::npos) << line.msg;
}

TEST_F(Session, StopOnABrokenLinkIsStillASuccess) {
  auto wire = std::make_shared<FakeWire>();
  auto h = run(wire);
  ASSERT_TRUE(testing::eventually([&] { return task_->stats->connected.load(); }));
  // Fails writes only after the stream is live, so the write that breaks is the FCUnpublish of the
  // stop; its error is logged and must not change the outcome.
  wire->set_fail_writes(true);
  task_->stop->store(true);
  s.advance_until([&] { return h.is_finished(); }, 1000);
  EXPECT_EQ(outcome(h), "ok");
  const auto l = lines();
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[l.size() - 2], "FCUnpublish not delivered on stop: Broken pipe (usually benign)");
  EXPECT_EQ(l.back(), "stream stopped");
}

TEST_F(Session, AClosedQueueEndsWithoutFcUnpublish) {
  auto wire = std::make_shared<FakeWire>();
  auto h = run(wire);
  ASSERT_TRUE(testing::eventually([&] { return task_->stats->connected.load(); }));
  end_destination(*task_, std::nullopt);  // drops the registry's sender: the queue closes
  EXPECT_EQ(outcome(h), "ok");
  // The stop flag was never set, so run() returns from its closed-queue branch without going
  // through finish_stopped(), and publish stays the last command.
  EXPECT_EQ(wire->command_names().back(), "publish");
  EXPECT_EQ(lines().back(), "stream stopped");
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
