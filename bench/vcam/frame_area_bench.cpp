// The frame writer's one pass over a picture: `write_frame` of a 1920 x 1080
// RGBA frame into the shared frame area (header, counter, R/B exchange),
// against memcpy of the same 8,294,400 bytes into the same mapped area.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "app/vcam/frame_area.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace vb = vantora::bench;
using namespace vantora;

namespace {

void BM_WriteFrame1080pAgainstMemcpy(benchmark::State& state) {
  const std::string name = "/vantora-vcam-bench-" + std::to_string(::getpid());
  platform::remove_shared_memory(name);
  auto area = vcam::create_frame_area(name);
  if (!area) return state.SkipWithError(area.error().c_str());
  constexpr uint32_t W = 1920, H = 1080;
  constexpr size_t BYTES = size_t{W} * H * 4;
  std::vector<uint8_t> frame(BYTES);
  for (size_t i = 0; i < BYTES; ++i) frame[i] = static_cast<uint8_t>(i * 31 + 7);
  uint8_t* view = area->view();
  auto sequence = [&] {
    uint64_t s;
    std::memcpy(&s, view + vcam::OFFSET_SEQUENCE, 8);
    return s;
  };
  for (auto _ : state) {
    bool ok = true;
    auto pairs = vb::interleaved_pairs(
        200,
        [&] {
          const uint64_t before = sequence();
          double s = vb::seconds_of([&] { ok = area->write_frame(frame, W, H) && ok; });
          // Written whole: two steps of the counter, red and blue exchanged.
          ok = ok && sequence() == before + 2 && view[vcam::FRAME_HEADER_BYTES] == frame[2] &&
               view[vcam::FRAME_HEADER_BYTES + BYTES - 2] == frame[BYTES - 4];
          return s;
        },
        [&] {
          double s = vb::seconds_of([&] { std::memcpy(view + vcam::FRAME_HEADER_BYTES, frame.data(), BYTES); });
          benchmark::DoNotOptimize(view);
          ok = ok && view[vcam::FRAME_HEADER_BYTES + BYTES - 1] == frame[BYTES - 1];
          return s;
        });
    if (!ok) {
      platform::remove_shared_memory(name);
      return state.SkipWithError("a frame was not written whole");
    }
    vb::set_spread(state, "ratio_to_memcpy", vb::time_ratios(pairs));
  }
  platform::remove_shared_memory(name);
}
BENCHMARK(BM_WriteFrame1080pAgainstMemcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
