// The NDI paths that touch every pixel: a posted 1080p program frame taken
// into the feed (one copy, shared with the virtual camera) against memcpy of
// the same body; and a received 1080p RGBX picture made a JPEG by the
// receiver against libjpeg-turbo's tjCompress2 called directly.
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/ndi/outputs.h"
#include "app/ndi/receiver.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace vb = vantora::bench;
using namespace vantora;

namespace {

constexpr uint32_t W = 1920, H = 1080;
constexpr size_t BYTES = size_t{W} * H * 4;

std::atomic<uint64_t> g_sent{0};
std::atomic<uint8_t> g_last_first{0};

void BM_OutputFrame1080pAgainstMemcpy(benchmark::State& state) {
  ndi::OutputDeps deps;
  deps.find_sends = [] {
    ndi::NdiSendFunctions f;
    f.create = [](const ndi::sdk::SendCreate*) -> ndi::sdk::Sender { return reinterpret_cast<ndi::sdk::Sender>(1); };
    f.destroy = [](ndi::sdk::Sender) {};
    f.video = [](ndi::sdk::Sender, const ndi::sdk::VideoFrameV2* v) {
      g_last_first.store(v->p_data[0]);
      g_sent.fetch_add(1);
    };
    return std::optional(f);
  };
  deps.keep_awake = [](bool) {};
  deps.to_camera = [](ndi::SharedPixels, uint32_t, uint32_t) {};
  ndi::NdiOutputs outputs(deps);
  if (!outputs.start("present", "Bench", 30).ok) return state.SkipWithError("the feed did not start");
  std::vector<uint8_t> body(BYTES);
  for (size_t i = 0; i < BYTES; ++i) body[i] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<uint8_t> target(BYTES);
  uint8_t turn = 0;
  for (auto _ : state) {
    auto pairs = vb::interleaved_pairs(
        100,
        [&] {
          body[0] = ++turn;
          return vb::seconds_of([&] {
            auto pixels = ndi::pooled_pixels(body.data(), body.size());
            outputs.push_frame("present", std::move(pixels), W, H);
          });
        },
        [&] {
          double s = vb::seconds_of([&] { std::memcpy(target.data(), body.data(), BYTES); });
          benchmark::DoNotOptimize(target.data());
          return s;
        });
    vb::set_spread(state, "ratio_to_memcpy", vb::time_ratios(pairs));
  }
  // The feed's thread sends the newest frame on its own; on a busy machine
  // it may not have run yet when the last pair ends.
  for (int i = 0; i < 500 && g_last_first.load() != turn; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  outputs.stop("present");
  // The feed sent frames, the newest among them.
  if (g_sent.load() == 0 || g_last_first.load() != turn) state.SkipWithError("the feed did not send the frames");
}
BENCHMARK(BM_OutputFrame1080pAgainstMemcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReceiverJpeg1080pAgainstTjCompress(benchmark::State& state) {
  auto clock = std::make_shared<base::ManualClock>(0, 1'700'000'000'000);
  capture::CaptureHandle handle{std::make_shared<capture::FrameSlot>(), std::make_shared<std::atomic<bool>>(false),
                                std::make_shared<std::atomic<uint64_t>>(0)};
  ndi::ReceiverCore core("Bench", handle, clock);
  // A picture with detail, as a camera gives: gradients and a moving band.
  std::vector<uint8_t> pixels(BYTES);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* p = &pixels[(size_t{y} * W + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / W);
      p[1] = static_cast<uint8_t>(y * 255 / H);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
      p[3] = 255;
    }
  ndi::sdk::VideoFrameV2 frame{};
  frame.xres = W;
  frame.yres = H;
  frame.FourCC = ndi::sdk::FOURCC_RGBX;
  frame.frame_rate_N = 30;
  frame.frame_rate_D = 1;
  frame.p_data = pixels.data();
  frame.line_stride_in_bytes = W * 4;
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  vb::Checks checks;
  uint8_t band = 0;
  for (auto _ : state) {
    auto pairs = vb::interleaved_pairs(
        40,
        [&] {
          const uint8_t row = band++;
          std::memset(&pixels[size_t{row % H} * W * 4], band, W * 4);  // never the same picture twice
          clock->advance_ms(34);
          handle.last_read_ms->store(static_cast<uint64_t>(clock->unix_ms()));
          const uint64_t before = handle.slot->snapshot().first;
          double s = vb::seconds_of([&] { core.on_video(frame); });
          checks.expect(handle.slot->snapshot().first == before + 1);
          return s;
        },
        [&] {
          double s = vb::seconds_of([&] {
            checks.expect(tjCompress2(tj, pixels.data(), W, W * 4, H, TJPF_RGBX, &out, &out_size, TJSAMP_420, 70,
                                      0) == 0);  // the accurate DCT, as the program uses
          });
          return s;
        });
    vb::set_spread(state, "ratio_to_tjCompress2", vb::time_ratios(pairs));
  }
  tjFree(out);
  tjDestroy(tj);
  checks.report(state);
}
BENCHMARK(BM_ReceiverJpeg1080pAgainstTjCompress)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
