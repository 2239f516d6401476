// stream_send: headers, the configuration store, the recording, the queues
// under back-pressure; stream_stop's bounded wait. In virtual time.
#include "app/broadcast/rtmp/intake.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/broadcast/rtmp/test_support.h"

namespace vantora::broadcast_rtmp {
namespace {

using testing::lines_of;
using testing::VirtualStreaming;
using Bytes = std::vector<uint8_t>;

// Takes key before tsu, while MediaHeaders has tsu before key. All four share one type, so a
// swapped pair would compile and only show as wrong values.
MediaHeaders headers(std::optional<std::string_view> kind, std::optional<std::string_view> ts = std::nullopt,
                     std::optional<std::string_view> key = std::nullopt,
                     std::optional<std::string_view> tsu = std::nullopt) {
  return MediaHeaders{kind, ts, tsu, key};
}

// Case, a trailing space and longer words all make a kind unknown. A null body is reported only
// once the kind has passed, which the two nullptr rows tell apart.
TEST(StreamSendHeaders, KindIsExactAndCheckedBeforeTheBody) {
  const Bytes body{1, 2, 3};
  struct Case {
    std::optional<std::string_view> kind;
    const Bytes* body;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"V", &body, "bad x-kind"},          {"v ", &body, "bad x-kind"},      {"video", &body, "bad x-kind"},
      {"", &body, "bad x-kind"},           {std::nullopt, &body, "bad x-kind"},
      {"V", nullptr, "bad x-kind"},  // wrong both ways: the header decides
      {"v", nullptr, "expected raw body"}, {"v", &body, ""},                 {"a", &body, ""},
      {"vcfg", &body, ""},                 {"acfg", &body, ""},
  };
  for (const auto& c : cases) {
    auto piece = read_media_piece(headers(c.kind), c.body);
    SCOPED_TRACE(std::string(c.kind.value_or("<none>")));
    if (c.error.empty()) {
      ASSERT_TRUE(piece);
      EXPECT_EQ(*piece->data, body);
    } else {
      ASSERT_FALSE(piece);
      EXPECT_EQ(fmt_app_error(piece.error()), c.error);
    }
  }
}

// Malformed numbers never refuse a piece here: they fall back to 0 for x-ts and to the millisecond
// timestamp for x-tsu.
TEST(StreamSendHeaders, TimestampsAndKeyFlag) {
  const Bytes body{9};
  struct Case {
    std::optional<std::string_view> ts;
    uint32_t ms;
  };
  // 4294967295 is the largest value that fits and 4294967296 the first that does not, so the
  // second reads as 0 instead of wrapping.
  for (const auto& [ts, ms] : std::vector<Case>{{"+40", 40},
                                                {"-1", 0},
                                                {"1.5", 0},
                                                {"", 0},
                                                {"4294967296", 0},
                                                {"4294967295", 4294967295u},
                                                {std::nullopt, 0}}) {
    auto piece = read_media_piece(headers("v", ts), &body);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->timestamp_ms, ms) << ts.value_or("<none>");
    // Without x-tsu the recording time is derived in 64 bits: 4294967295 ms has to become
    // 4294967295000 us.
    EXPECT_EQ(piece->recording_ts_us, uint64_t{ms} * 1000);
  }
  for (const auto& [key, is_key] : std::vector<std::pair<std::string_view, bool>>{
           {"1", true}, {"true", false}, {"01", false}, {"", false}}) {
    EXPECT_EQ(read_media_piece(headers("v", "1", key), &body)->key, is_key) << key;
  }
  EXPECT_EQ(read_media_piece(headers("v", "40", std::nullopt, "1234567"), &body)->recording_ts_us, 1234567u);
  // The trailing x spoils the whole number, the leading 12 is not used, and 40 ms gives 40000 us.
  EXPECT_EQ(read_media_piece(headers("v", "40", std::nullopt, "12x"), &body)->recording_ts_us, 40000u);
  EXPECT_EQ(read_media_piece(headers("v", "40", std::nullopt, "18446744073709551615"), &body)->recording_ts_us,
            18446744073709551615ull);
}

// Sends pieces through the same two steps as a request, read_media_piece and then stream_send,
// against a registry whose runtime keeps virtual time.
class StreamSend : public ::testing::Test {
 protected:
  Result<void> send(std::string_view kind, std::string_view ts = "0", std::string_view key = "",
                    std::optional<std::string_view> tsu = std::nullopt, Bytes body = {0xAB}) {
    auto piece = read_media_piece(headers(kind, ts, key, tsu), &body);
    EXPECT_TRUE(piece);
    auto h = s.rt.spawn(stream_send(s.rt, s.registry, std::move(*piece)));
    // Joins without advancing the clock. A send that has to sit out a full queue is therefore
    // spawned by its test, which moves the time itself.
    auto r = h.join();
    EXPECT_TRUE(r);
    // Two results are nested: the outer one says whether the task finished, the inner one is
    // stream_send's own answer, which is what the tests examine.
    return r ? *r : Result<void>{};
  }
  VirtualStreaming s;
};

// Pins the order inside stream_send: the record is stored before the check for destinations, so
// the failed call still leaves it behind.
TEST_F(StreamSend, WithoutDestinationsTheRecordIsKeptButNothingIsSent) {
  auto r = send("vcfg", "0", "", std::nullopt, Bytes{1, 0x64});
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "not found: no active stream");
  auto records = s.registry.config_records.lock_ignoring_poison();
  ASSERT_TRUE(records->video);
  EXPECT_EQ(*records->video, (Bytes{1, 0x64}));
}

TEST_F(StreamSend, RecordingGetsMicrosecondsQueuesGetMilliseconds) {
  std::vector<std::pair<uint8_t, uint64_t>> recorded;
  s.registry.set_recording_sink([&](uint8_t kind, uint64_t ts_us, bool, std::span<const uint8_t>) -> Result<void> {
    recorded.emplace_back(kind, ts_us);
    // Fails for audio only, so the same sink shows both a successful write and one that has to be
    // logged.
    if (kind == KIND_AUDIO) return fail(AppError::io("disk full"));
    return {};
  });
  DestinationTask& t = s.start("rec", "rtmp://recording.test/live");
  ASSERT_TRUE(send("v", "40", "1", "1234567"));
  // The unreadable x-tsu makes the recording time 41 × 1000 = 41000 us.
  ASSERT_TRUE(send("a", "41", "", "bad"));  // a failed recording write is not a failure of the call
  auto first = t.chunks.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->timestamp_ms, 40u);
  EXPECT_TRUE(first->key_frame);
  // The audio piece reached the queue although its recording write failed.
  EXPECT_TRUE(t.chunks.try_recv());
  EXPECT_EQ(recorded, (std::vector<std::pair<uint8_t, uint64_t>>{{KIND_VIDEO, 1234567}, {KIND_AUDIO, 41000}}));
  bool seen = false;
  for (const auto& l : recent_diag_lines())
    seen |= l.tag == "broadcast" && l.msg == "recording mux error: io error: disk full" && l.level == "error";
  EXPECT_TRUE(seen);
  // The sink refers to the local vector while the registry belongs to the fixture, so it is taken
  // out before the vector goes.
  s.registry.set_recording_sink(nullptr);
}

TEST_F(StreamSend, OneBodyBufferIsSharedByEveryQueue) {
  std::vector<DestinationTask*> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(&s.start("d" + std::to_string(i), "rtmp://share.test/live"));
  ASSERT_TRUE(send("v", "0", "1"));
  const void* buffer = nullptr;
  for (auto* t : tasks) {
    auto c = t->chunks.try_recv();
    ASSERT_TRUE(c);
    // The first queue sets the address that the others are compared with; equal contents in
    // separate copies would not pass.
    if (!buffer) buffer = c->payload.get();
    EXPECT_EQ(c->payload.get(), buffer);
  }
}

TEST_F(StreamSend, FullQueueDropsUntilAKeyFrameFitsAndLogsEachChangeOnce) {
  static int run = 0;  // a label of its own in every repetition: the log ring outlives the test
  DestinationTask& t = s.start("full", "rtmp://full-queue-" + std::to_string(++run) + ".test/live");
  const std::string label = t.stats->label;
  // Without this the drop counter would stay at 0 through the whole test.
  t.stats->connected.store(true);
  // Filled with audio because audio never touches the key frame flag, which leaves it clear for
  // the key frame below.
  for (size_t i = 0; i < CHUNK_QUEUE_CAPACITY; ++i) ASSERT_TRUE(send("a", "1"));
  ASSERT_TRUE(send("v", "2", "1"));  // key frame: dropped, flag set, one warning
  ASSERT_TRUE(send("v", "3"));       // deltas: dropped silently
  ASSERT_TRUE(send("v", "4"));
  ASSERT_TRUE(send("a", "5"));       // audio: dropped and counted
  // One key frame, two deltas and one audio piece.
  EXPECT_EQ(t.stats->frames_dropped.load(), 4u);
  while (t.chunks.try_recv()) {
  }
  ASSERT_TRUE(send("v", "6"));       // room now, but still waiting for a key frame
  EXPECT_FALSE(t.chunks.try_recv());
  ASSERT_TRUE(send("v", "7", "1"));  // fits: resynced
  ASSERT_TRUE(send("v", "8"));
  EXPECT_EQ(t.chunks.size(), 2u);
  // The four from before plus the delta at 6, which was refused with room in the queue because the
  // flag was still set.
  EXPECT_EQ(t.stats->frames_dropped.load(), 5u);
  const auto lines = lines_of(label);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), KEYFRAME_DROPPED_TEXT), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), KEYFRAME_RESYNCED_TEXT), 1);

  // A delta on a full queue while the flag is clear is dropped and leaves the flag alone.
  while (t.chunks.size() < CHUNK_QUEUE_CAPACITY) ASSERT_TRUE(send("a", "9"));
  // The flag has been clear since the key frame at 7, so this delta gets as far as the full queue
  // and is refused there.
  ASSERT_TRUE(send("v", "10"));
  EXPECT_FALSE(t.keyframe_wait->load());
}

TEST_F(StreamSend, DropsAreCountedOnlyWhileConnected) {
  DestinationTask& t = s.start("offline", "rtmp://offline.test/live");
  // The last five sends find the queue full, yet none of them may count while the destination is
  // not connected.
  for (size_t i = 0; i < CHUNK_QUEUE_CAPACITY + 5; ++i) ASSERT_TRUE(send("a", "1"));
  EXPECT_EQ(t.stats->frames_dropped.load(), 0u);
  t.stats->connected.store(true);
  ASSERT_TRUE(send("a", "1"));
  EXPECT_EQ(t.stats->frames_dropped.load(), 1u);
}

TEST_F(StreamSend, AConfigurationWaitsUpTo250msForItsFullQueueOnly) {
  DestinationTask& full = s.start("cfg-full", "rtmp://cfg-full.test/live");
  DestinationTask& free = s.start("cfg-free", "rtmp://cfg-free.test/live");
  full.stats->connected.store(true);
  // Every send goes to both destinations. The size check stops the loop if the queue fills earlier
  // than expected, which would count a drop and spoil the totals below.
  for (size_t i = 0; i < CHUNK_QUEUE_CAPACITY; ++i) ASSERT_TRUE(full.chunks.size() < CHUNK_QUEUE_CAPACITY && send("a", "1"));
  // Empties the other queue, so that the single chunk looked for later can only be the
  // configuration record.
  while (free.chunks.try_recv()) {
  }
  Bytes body{7};
  auto piece = read_media_piece(headers("vcfg"), &body);
  auto h = s.rt.spawn(stream_send(s.rt, s.registry, std::move(*piece)));
  // The free destination has it at once; the call waits for the full one.
  ASSERT_TRUE(testing::eventually([&] { return free.chunks.size() == 1; }));
  // Counts virtual milliseconds; the bounds below allow 10 ms beyond the 250 ms deadline.
  const int64_t waited = s.advance_until([&] { return h.is_finished(); }, 1000);
  EXPECT_GE(waited, 250);
  EXPECT_LE(waited, 260);
  // Only the record that ran out of time counts, since the audio that filled the queue all fitted.
  EXPECT_EQ(full.stats->frames_dropped.load(), 1u);

  // Room that comes during the wait takes the record.
  auto again = read_media_piece(headers("acfg"), &body);
  auto h2 = s.rt.spawn(stream_send(s.rt, s.registry, std::move(*again)));
  // A pending timer shows that the send has met the full queue and is waiting. Making room sooner
  // could let the first offer succeed, and the wait would go untested.
  ASSERT_TRUE(testing::eventually([&] { return s.rt.pending_timers() > 0; }));
  ASSERT_TRUE(full.chunks.try_recv());
  // The clock is not advanced here, so the call can finish only because the freed slot woke it,
  // not because its deadline passed.
  ASSERT_TRUE(h2.join());
  EXPECT_EQ(full.stats->frames_dropped.load(), 1u);
  size_t configs = 0;
  while (auto c = full.chunks.try_recv()) configs += c->kind == KIND_AUDIO_CONFIG;
  // Exactly one audio record: the video record timed out earlier and was never queued.
  EXPECT_EQ(configs, 1u);
}

TEST_F(StreamSend, StopWaitsAtMostOneHundredChecksFiftyMillisecondsApart) {
  DestinationTask& t = s.start("never-ends", "rtmp://stuck.test/live");
  auto h = s.rt.spawn(stream_stop(s.rt, s.registry, std::string("never-ends")));
  const int64_t waited = s.advance_until([&] { return h.is_finished(); }, 10'000);
  EXPECT_TRUE(t.stop->load());
  // 100 checks with a 50 ms sleep after each make 5000 ms, as the destination never leaves.
  EXPECT_EQ(waited, 5000);

  // An id that is not registered answers at once.
  auto other = s.rt.spawn(stream_stop(s.rt, s.registry, std::string("nobody")));
  // Joined with the clock standing still, so the first check has to end the call before any sleep.
  EXPECT_TRUE(other.join());
  // Without an id every destination is asked; one that ends is waited for.
  DestinationTask& second = s.start("ends", "rtmp://ends.test/live");
  auto all = s.rt.spawn(stream_stop(s.rt, s.registry, std::nullopt));
  // Once a timer is pending the flags are raised and the first check has found destinations left.
  // Ending them only now makes the second check the one that returns.
  ASSERT_TRUE(testing::eventually([&] { return s.rt.pending_timers() > 0; }));
  EXPECT_TRUE(second.stop->load());
  // The first destination is still registered from above, and a stop without an id waits for an
  // empty registry, so both have to end.
  end_destination(t, std::nullopt);
  end_destination(second, std::nullopt);
  s.clock->advance_ms(50);
  EXPECT_TRUE(all.join());
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
