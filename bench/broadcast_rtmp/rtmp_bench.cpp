// Streaming's hot paths.
// - BM_StreamStats16Destinations: stream_stats over 16 destinations while
//   another thread writes their counters and drop times as sessions do
//   (microseconds per call, median and 99th percentile of the calls).
// - BM_ChunkVideoAgainstMemcpy: cutting a 200 KB video message into 4096-byte
//   RTMP chunks, against memcpy of the same bytes into a buffer of the same
//   size (time ratio per pair).
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "app/broadcast/rtmp/chunks.h"
#include "app/broadcast/rtmp/destinations.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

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

}  // namespace

VANTORA_BENCH_MAIN();
