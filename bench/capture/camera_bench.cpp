// The camera's per-frame path: a YUYV 1280x720 frame to a 640x360 JPEG
// (halved by sampling, encoded as YCbCr) against libswscale scaling the
// same frame to RGB plus tjCompress2; and the share of one core that a
// 1920x1080 YUYV camera at 30 fps costs through the scripted V4L2 device,
// with the capture read as the page reads it.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <sys/resource.h>
#include <turbojpeg.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <thread>

#include "app/capture/camera.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "platform/camera_test_frames.h"
#include "platform/v4l2_io.h"

namespace vantora::capture::bench {
namespace {

namespace vb = vantora::bench;
using vb::seconds_of;

constexpr size_t PAIRS = 21;

// Only the header is parsed, with no pixels decoded. A failed parse gives {0, 0}, which equals no
// expected size, so a broken JPEG fails the caller's check.
std::pair<int, int> jpeg_size(const uint8_t* p, size_t n) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  int r = tjDecompressHeader3(tj, const_cast<uint8_t*>(p), n, &w, &h, &sub, &space);
  tjDestroy(tj);
  return r == 0 ? std::pair{w, h} : std::pair{0, 0};
}

void BM_Yuyv720pTo360pJpegAgainstSwscaleAndTjCompress2(benchmark::State& state) {
  constexpr int W = 1280, H = 720;
  platform::CameraFrame frame{W, H, platform::CameraPixelFormat::Yuyv, testing::ffmpeg_camera_frame(W, H, false)};
  // YUYV takes two bytes a pixel, so a full frame is 1280 * 720 * 2 = 1,843,200 bytes. Leaving
  // here comes before the scaler and encoder exist, so there is nothing to free.
  if (frame.bytes.size() != size_t{W} * H * 2) return state.SkipWithError("ffmpeg made no frame");
  // SWS_POINT picks the nearest sample without averaging, so the peer also halves by sampling. The
  // context is made once, outside the timed part.
  SwsContext* sws =
      sws_getContext(W, H, AV_PIX_FMT_YUYV422, W / 2, H / 2, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
  std::vector<uint8_t> rgb(size_t{W / 2} * (H / 2) * 3);
  const uint8_t* src[1] = {frame.bytes.data()};
  const int src_stride[1] = {W * 2};
  uint8_t* dst[1] = {rgb.data()};
  const int dst_stride[1] = {W / 2 * 3};
  tjhandle tj = tjInitCompress();
  vb::Checks checks;
  std::vector<vb::PairTimes> pairs = vb::pairs_each_iteration(
      state, PAIRS,
      [&] {
        // A new converter each turn, built before the clock starts, so nothing kept from an
        // earlier convert of this same frame can affect the result.
        CameraFrameConverter conv(640, 0);
        std::optional<Bytes> jpeg;
        double s = seconds_of([&] { jpeg = conv.convert(frame, 0, true); });
        checks.expect(jpeg && jpeg_size(jpeg->data(), jpeg->size()) == std::pair{640, 360});
        return s;
      },
      [&] {
        // With a null pointer and no flags, tjCompress2 allocates the output itself, so each turn
        // has to release it with tjFree.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        double s = seconds_of([&] {
          sws_scale(sws, src, src_stride, 0, H, dst, dst_stride);
          tjCompress2(tj, rgb.data(), W / 2, W / 2 * 3, H / 2, TJPF_RGB, &jpeg, &size, TJSAMP_420, 75, 0);
        });
        checks.expect(jpeg && jpeg_size(jpeg, size) == std::pair{640, 360});
        tjFree(jpeg);
        return s;
      });
  tjDestroy(tj);
  sws_freeContext(sws);
  if (!checks.report(state)) return;
  vb::set_spread(state, "vs_swscale_tjCompress2", vb::time_ratios(pairs));
}
BENCHMARK(BM_Yuyv720pTo360pJpegAgainstSwscaleAndTjCompress2)->Unit(benchmark::kMillisecond)->Iterations(1);

// Sums user and system time over all threads of the process, so work on the supervisor's thread is
// counted as well as the reader's. Only the difference between two calls is meaningful.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_CpuShareOf1080pYuyvAt30Fps(benchmark::State& state) {
  constexpr uint32_t W = 1920, H = 1080;
  platform::ScriptedV4l2Device d;
  d.path = "/dev/video0";
  d.card = "Bench Cam";
  d.formats = {V4L2_PIX_FMT_YUYV};
  d.width = W;
  d.height = H;
  d.frames = {testing::ffmpeg_camera_frame(W, H, false)};
  d.repeat = true;
  // Microseconds between frames: 1,000,000 / 33,333 is about 30 a second.
  d.frame_interval_us = 33'333;
  auto io = platform::scripted_v4l2_io({d});
  CaptureRegistry registry;
  CameraEnv env = default_camera_env();
  env.library = platform::v4l2_camera_library(io);
  vb::Checks checks;
  std::vector<double> shares;
  for (auto _ : state) {
    CameraJob job;
    job.capture_id = "bench";
    job.handle = registry.register_capture("bench");
    job.width = 1280;
    job.fps = 30;
    // The slot and the stop flag are copied out first, because job is moved into the supervisor
    // below and its handle can't be relied on afterwards.
    auto slot = job.handle.slot;
    auto stop = job.handle.stop;
    auto sup = start_camera_supervisor(std::move(job), env);
    if (!sup) return state.SkipWithError("no supervisor thread");
    double cpu0 = process_cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    // Four seconds, read ten times a second as the page does.
    for (int i = 0; i < 40; ++i) {
      (void)registry.read_capture_frame("bench", std::nullopt);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Measured rather than taken as 4 s, since sleeps overrun and the reads add time of their own.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = process_cpu_seconds() - cpu0;
    uint64_t stored = slot->snapshot().first;
    // The flag must be set before join, which waits for the supervisor to finish. Both readings
    // are already taken, so shutdown is not in the share.
    stop->store(true);
    sup->join();
    checks.expect(stored >= 100);  // about 120 in four seconds
    // For example, 0.4 s of processor time over 4 s of wall time is 0.1, a tenth of one core.
    // Several busy threads could push it above 1.
    shares.push_back(cpu / wall);
    // Overwritten on each iteration, so the last run's count is the one reported, while the share
    // below is a median over the runs.
    state.counters["frames_stored"] = double(stored);
  }
  if (!checks.report(state)) return;
  auto s = vb::spread_of(shares);
  state.counters["cpu_share_of_one_core"] = s.median;
}
BENCHMARK(BM_CpuShareOf1080pYuyvAt30Fps)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vantora::capture::bench

VANTORA_BENCH_MAIN();
