// Streaming's hot paths.
// - BM_StreamStats16Destinations: stream_stats over 16 destinations while
//   another thread writes their counters and drop times as sessions do
//   (microseconds per call, median and 99th percentile of the calls).
// - BM_ChunkVideoAgainstMemcpy: cutting a 200 KB video message into 4096-byte
//   RTMP chunks, against memcpy of the same bytes into a buffer of the same
//   size (time ratio per pair).
// - BM_StreamSendFourDestinations: one stream_send of a 20 KB access unit to
//   four destinations (microseconds per call, median and 99th percentile, and
//   heap allocations per call: the body is copied once, whatever the count).
// - BM_StreamSendOneStalledAgainstAllLive: 1000 pieces to three live
//   destinations and one whose queue is full, against four live ones (time
//   ratio per pair: a stalled destination must not slow the others).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "app/broadcast/rtmp/chunks.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/broadcast/rtmp/intake.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

// Heap allocations of this process, counted while `counting` is set.
std::atomic<bool> counting{false};
std::atomic<uint64_t> allocations{0};
void* operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace vb = vantora::bench;
namespace rtmp = vantora::broadcast_rtmp;

void BM_StreamStats16Destinations(benchmark::State& state) {
  std::vector<rtmp::DestinationTask> tasks;
  auto clock = std::make_shared<vantora::base::ManualClock>();
  rtmp::StreamRegistry registry(clock, [&](rtmp::DestinationTask t) { tasks.push_back(std::move(t)); });
  for (int i = 0; i < 16; ++i)
    if (!rtmp::stream_start(registry, {"dest-" + std::to_string(i), "rtmp://a.rtmp.youtube.com/live2", "key", 1920,
                                       1080, 6000})) {
      state.SkipWithError("stream_start failed");
      return;
    }
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    uint64_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      for (auto& t : tasks) {
        t.stats->bytes_sent.fetch_add(4096, std::memory_order_relaxed);
        if (++n % 64 == 0) t.stats->frames_dropped.fetch_add(1, std::memory_order_relaxed);
        if (n % 4096 == 0) rtmp::note_connection_drop(*t.stats, static_cast<uint64_t>(clock->unix_ms()));
      }
    }
  });
  std::vector<double> us;
  for (auto _ : state) {
    std::vector<rtmp::StreamStatsItem> items;
    us.push_back(vb::seconds_of([&] { items = rtmp::stream_stats(registry); }) * 1e6);
    if (items.size() != 16) state.SkipWithError("not every destination was reported");
    benchmark::DoNotOptimize(items);
  }
  stop = true;
  writer.join();
  state.counters["us_median"] = vb::quantile(us, 0.5);
  state.counters["us_p99"] = vb::quantile(us, 0.99);
}
BENCHMARK(BM_StreamStats16Destinations)->Iterations(20000);

void BM_ChunkVideoAgainstMemcpy(benchmark::State& state) {
  std::vector<uint8_t> video(200'000);
  for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(i * 31);
  const size_t chunks = (video.size() + 4095) / 4096;
  const size_t expected = 12 + video.size() + (chunks - 1);
  std::vector<uint8_t> out;
  std::vector<uint8_t> copy(expected);
  for (auto _ : state) {
    auto pairs = vb::interleaved_pairs(
        200,
        [&] {
          return vb::seconds_of([&] {
            out.clear();
            rtmp::write_message(out, 6, 1000, rtmp::MSG_VIDEO, 1, video, 4096);
            benchmark::DoNotOptimize(out.data());
          });
        },
        [&] {
          return vb::seconds_of([&] {
            std::memcpy(copy.data(), video.data(), video.size());
            benchmark::DoNotOptimize(copy.data());
          });
        });
    if (out.size() != expected || out[12 + 4096] != 0xC6) state.SkipWithError("chunked message has the wrong layout");
    vb::set_spread(state, "chunking_over_memcpy", vb::time_ratios(pairs));
  }
}
BENCHMARK(BM_ChunkVideoAgainstMemcpy)->Iterations(1);

struct SendRig {
  std::shared_ptr<vantora::base::ManualClock> clock = std::make_shared<vantora::base::ManualClock>();
  vantora::base::Runtime rt{vantora::base::RuntimeOptions{.name = "bench-rt", .workers = 2, .clock = clock}};
  std::vector<rtmp::DestinationTask> tasks;
  rtmp::StreamRegistry registry{clock, [this](rtmp::DestinationTask t) { tasks.push_back(std::move(t)); }};
  std::vector<uint8_t> body = std::vector<uint8_t>(20'000, 0x42);

  bool start(int n) {
    tasks.reserve(n);
    for (int i = 0; i < n; ++i)
      if (!rtmp::stream_start(registry, {"d" + std::to_string(i), "rtmp://bench.test/live", "k", 1280, 720, 3000}))
        return false;
    for (auto& t : tasks) t.stats->connected.store(true);
    return true;
  }
  bool send(uint32_t ts, bool key) {
    auto piece = rtmp::read_media_piece({"v", std::to_string(ts), std::nullopt, key ? "1" : "0"}, &body);
    if (!piece) return false;
    auto h = rt.spawn(rtmp::stream_send(rt, registry, std::move(*piece)));
    auto r = h.join();
    return r && *r;
  }
  // What a live destination's task does: takes everything queued.
  size_t drain(size_t first, size_t count) {
    size_t n = 0;
    for (size_t i = first; i < first + count; ++i)
      while (tasks[i].chunks.try_recv()) ++n;
    return n;
  }
};

void BM_StreamSendFourDestinations(benchmark::State& state) {
  SendRig rig;
  if (!rig.start(4)) return state.SkipWithError("stream_start failed");
  std::vector<double> us;
  uint64_t allocs = 0, calls = 0;
  uint32_t n = 0;
  for (auto _ : state) {
    const uint32_t ts = 33 * ++n;
    const bool key = n % 60 == 1;
    allocations = 0;
    counting = true;
    const double s = vb::seconds_of([&] {
      if (!rig.send(ts, key)) state.SkipWithError("stream_send failed");
    });
    counting = false;
    allocs += allocations.load();
    ++calls;
    us.push_back(s * 1e6);
    if (rig.drain(0, 4) != 4) state.SkipWithError("a destination did not get the piece");
  }
  state.counters["us_median"] = vb::quantile(us, 0.5);
  state.counters["us_p99"] = vb::quantile(us, 0.99);
  state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(calls);
}
BENCHMARK(BM_StreamSendFourDestinations)->Iterations(5000);

void BM_StreamSendOneStalledAgainstAllLive(benchmark::State& state) {
  SendRig stalled, live;
  if (!stalled.start(4) || !live.start(4)) return state.SkipWithError("stream_start failed");
  for (auto _ : state) {
    uint32_t ts = 0;
    auto turn = [&](SendRig& rig, size_t live_count) {
      return vb::seconds_of([&] {
        for (int i = 0; i < 1000; ++i) {
          if (!rig.send(ts += 33, i % 60 == 0)) state.SkipWithError("stream_send failed");
          rig.drain(0, live_count);
        }
      });
    };
    auto pairs = vb::interleaved_pairs(20, [&] { return turn(stalled, 3); }, [&] { return turn(live, 4); });
    if (stalled.tasks[3].chunks.size() != rtmp::CHUNK_QUEUE_CAPACITY) state.SkipWithError("the stalled queue is not full");
    if (stalled.tasks[3].stats->frames_dropped.load() == 0) state.SkipWithError("the stalled destination dropped nothing");
    vb::set_spread(state, "one_stalled_over_all_live", vb::time_ratios(pairs));
  }
}
BENCHMARK(BM_StreamSendOneStalledAgainstAllLive)->Iterations(1);

}  // namespace

VANTORA_BENCH_MAIN();
