// Processor time of one 1920 x 1080 program picture into the PipeWire
// camera (the conversion into the reader's shared buffer, the queueing and
// the graph's cycle in this process), against memcpy of the same 8,294,400
// bytes. A private PipeWire with WirePlumber runs for the benchmark and a
// GStreamer reader takes the node's frames in the format named by the
// benchmark's argument; each turn ends with a short pause inside the turn so
// the loop thread's share of that picture is counted in it (processor time
// of the whole process, so the pause itself costs nothing).
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "platform/camera_outlet.h"
#include "tests/e2e/camera/pipewire_session.h"

namespace vb = vantora::bench;
using namespace vantora;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t W = 1920, H = 1080;
constexpr size_t BYTES = size_t{W} * H * 4;
constexpr auto SETTLE = 4ms;

void BM_PipeWireFrame1080pAgainstMemcpy(benchmark::State& state, const char* format) {
  auto session = e2e::PipeWireSession::start("vcam-pipewire-bench");
  if (!session) return state.SkipWithError(session.error().c_str());
  session->enter();
  auto outlet = platform::open_pipewire_outlet({W, H, 30});
  if (!outlet) return state.SkipWithError(outlet.error().c_str());
  auto node = session->wait_for_node(platform::CAMERA_OUTLET_NAME, 20s);
  if (!node) return state.SkipWithError("the camera's node never appeared");
  auto reader = session->start_child({"gst-launch-1.0", "-q", "pipewiresrc", "path=" + std::to_string((*node)["id"].get<int64_t>()),
                                      "!", std::string("video/x-raw,format=") + format, "!", "fakesink", "sync=false"});
  if (!reader) return state.SkipWithError(reader.error().c_str());

  std::vector<uint8_t> frame(BYTES);
  for (size_t i = 0; i < BYTES; ++i) frame[i] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<uint8_t> copy(BYTES);
  // Until the reader is linked and streaming, pictures are dropped.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while ((*outlet)->delivered() < 10 && std::chrono::steady_clock::now() < until) {
    (void)(*outlet)->write(frame);
    std::this_thread::sleep_for(33ms);
  }
  if ((*outlet)->delivered() < 10) return state.SkipWithError("the reader never took a frame");

  vb::Checks checks;
  for (auto _ : state) {
    auto pairs = vb::interleaved_pairs(
        150,
        [&] {
          // Only a picture handed to the reader counts: one dropped while
          // the reader still holds every buffer is cheaper, and is tried again.
          for (int attempt = 0; attempt < 100; ++attempt) {
            const uint64_t before = (*outlet)->delivered();
            const double cpu0 = vb::process_cpu_s();
            const bool written = bool((*outlet)->write(frame));
            std::this_thread::sleep_for(SETTLE);
            const double cpu = vb::process_cpu_s() - cpu0;
            checks.expect(written);
            if ((*outlet)->delivered() == before + 1) return cpu;
          }
          checks.expect(false);
          return 0.0;
        },
        [&] {
          const double cpu0 = vb::process_cpu_s();
          std::memcpy(copy.data(), frame.data(), BYTES);
          benchmark::DoNotOptimize(copy.data());
          std::this_thread::sleep_for(SETTLE);
          const double cpu = vb::process_cpu_s() - cpu0;
          checks.expect(copy[BYTES - 1] == frame[BYTES - 1]);
          return cpu;
        });
    if (!checks.report(state)) break;
    vb::set_spread(state, "cpu_ratio_to_memcpy", vb::time_ratios(pairs));
  }
  outlet->reset();
  reader->terminate(10s);
}
BENCHMARK_CAPTURE(BM_PipeWireFrame1080pAgainstMemcpy, BGRx, "BGRx")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PipeWireFrame1080pAgainstMemcpy, YUY2, "YUY2")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
