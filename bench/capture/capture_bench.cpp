// The capture core's per-frame paths against the libraries a reader would
// reach for: encode_frame_jpeg of a 1080p RGBA picture against tjCompress2
// alone on the same pixels (the ratio is what packing and the still-picture
// comparison cost), YUYV unpacking at 1080p and 2x2 halving at 3840x2160
// against libswscale doing the same conversion, and the 204 answer of a
// still capture while 8 producers store, against the same answer with the
// producers idle. Every turn checks its output.
// The camera's path: a YUYV 1280x720 frame to a 640x360 JPEG (halved by
// sampling, encoded as YCbCr) against libswscale scaling the same frame to
// RGB plus tjCompress2; and the share of one core that a 1920x1080 YUYV
// camera at 30 fps costs through the scripted V4L2 device, with the capture
// read as the page reads it.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <sys/resource.h>
#include <turbojpeg.h>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "app/capture/camera.h"
#include "app/capture/frame_scheme.h"
#include "app/capture/registry.h"
#include "bench/common/compare.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "pixel-fast/pixel.h"
#include "platform/camera_test_frames.h"
#include "platform/v4l2_io.h"

namespace vantora::capture::bench {
namespace {

namespace vb = vantora::bench;
using vb::seconds_of;

constexpr size_t PAIRS = 21;

// A picture with edges and gradients, so the encoder has real work.
Bytes test_rgba(uint32_t w, uint32_t h, uint32_t seed) {
  Bytes px(size_t{w} * h * 4);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x / 7 + seed);
      p[1] = static_cast<uint8_t>(y / 5 + ((x / 64 + y / 64) % 2) * 90);
      p[2] = static_cast<uint8_t>((x ^ y) + (rng() & 15));
      p[3] = 255;
    }
  return px;
}

using vb::Checks;

bool is_jpeg(const uint8_t* p, size_t n) { return n > 4 && p[0] == 0xFF && p[1] == 0xD8 && p[n - 1] == 0xD9; }

void BM_EncodeFrameJpeg1080pAgainstTjCompress2(benchmark::State& state) {
  constexpr uint32_t W = 1920, H = 1080;
  // Two pictures in turn, so every call of ours passes the comparison and encodes.
  const Bytes pictures[2] = {test_rgba(W, H, 1), test_rgba(W, H, 2)};
  Bytes previous;
  tjhandle tj = tjInitCompress();
  Checks checks;
  size_t turn = 0;
  std::vector<vb::PairTimes> pairs = vb::pairs_each_iteration(
      state, PAIRS,
      [&] {
        const Bytes& px = pictures[turn++ % 2];
        EncodeOutcome out;
        double s = seconds_of([&] { out = encode_frame_jpeg(px, W * 4, W, H, false, 70, previous); });
        checks.expect(out.kind == EncodeOutcome::Kind::Encoded && is_jpeg(out.jpeg.data(), out.jpeg.size()));
        return s;
      },
      [&] {
        const Bytes& px = pictures[turn % 2];
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        double s = seconds_of([&] {
          tjCompress2(tj, px.data(), W, W * 4, H, TJPF_RGBX, &jpeg, &size, TJSAMP_420, 70, 0);
        });
        checks.expect(jpeg && is_jpeg(jpeg, size));
        tjFree(jpeg);
        return s;
      });
  tjDestroy(tj);
  if (!checks.report(state)) return;
  vb::set_spread(state, "vs_tjCompress2", vb::time_ratios(pairs));
}
BENCHMARK(BM_EncodeFrameJpeg1080pAgainstTjCompress2)->Unit(benchmark::kMillisecond)->Iterations(1);

Bytes test_yuyv(uint32_t w, uint32_t h) {
  Bytes px(size_t{w} * h * 2);
  std::mt19937 rng(7);
  for (auto& b : px) b = static_cast<uint8_t>(16 + rng() % 220);
  return px;
}

// Pairs of `ours` against one sws_scale of `src` into `dst` (which `peer_ok`
// then checks), reported as "vs_swscale".
void against_swscale(benchmark::State& state, SwsContext* sws, const std::function<bool()>& ours,
                     const uint8_t* const src[], const int src_stride[], int src_height, uint8_t* const dst[],
                     const int dst_stride[], const std::function<bool(int rows)>& peer_ok) {
  Checks checks;
  std::vector<vb::PairTimes> pairs = vb::pairs_each_iteration(
      state, PAIRS,
      [&] {
        bool ok = false;
        double s = seconds_of([&] { ok = ours(); });
        checks.expect(ok);
        return s;
      },
      [&] {
        int rows = 0;
        double s = seconds_of([&] { rows = sws_scale(sws, src, src_stride, 0, src_height, dst, dst_stride); });
        checks.expect(peer_ok(rows));
        return s;
      });
  sws_freeContext(sws);
  if (!checks.report(state)) return;
  vb::set_spread(state, "vs_swscale", vb::time_ratios(pairs));
}

void BM_YuyvUnpack1080pAgainstSwscale(benchmark::State& state) {
  constexpr int W = 1920, H = 1080;
  const Bytes yuyv = test_yuyv(W, H);
  // The peer's nearest equivalent: limited-range 4:2:2 to full-range 4:4:4
  // (planar, as swscale has no packed 3-byte YCbCr).
  SwsContext* sws = sws_getContext(W, H, AV_PIX_FMT_YUYV422, W, H, AV_PIX_FMT_YUV444P, SWS_POINT, nullptr, nullptr,
                                   nullptr);
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> planes(size_t{W} * H * 3);
  const uint8_t* src[1] = {yuyv.data()};
  const int src_stride[1] = {W * 2};
  uint8_t* dst[3] = {planes.data(), planes.data() + size_t{W} * H, planes.data() + 2 * size_t{W} * H};
  const int dst_stride[3] = {W, W, W};
  Bytes ours_out;
  against_swscale(
      state, sws,
      [&] {
        ours_out = pixel_fast::yuyv_to_ycbcr(yuyv, W * 2, W, H);
        return ours_out.size() == size_t{W} * H * 3;
      },
      src, src_stride, H, dst, dst_stride,
      [&](int rows) {
        if (rows != H || ours_out.size() != size_t{W} * H * 3) return false;
        // Every luma sample of the two, and the chroma where it was sampled
        // (even pixels; the odd ones each fill in their own way), give or
        // take swscale's rounding (ours packed, swscale's planar).
        size_t far = 0;
        for (size_t i = 0; i < size_t{W} * H; ++i)
          for (size_t c = 0; c < (i % 2 ? 1u : 3u); ++c)
            far += std::abs(int(ours_out[3 * i + c]) - int(planes[c * size_t{W} * H + i])) > 2;
        return far == 0;
      });
}
BENCHMARK(BM_YuyvUnpack1080pAgainstSwscale)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Halve2160pAgainstSwscale(benchmark::State& state) {
  constexpr int W = 3840, H = 2160;
  const Bytes rgba = test_rgba(W, H, 3);
  // SWS_AREA is swscale's box filter.
  SwsContext* sws = sws_getContext(W, H, AV_PIX_FMT_RGBA, W / 2, H / 2, AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr,
                                   nullptr);
  std::vector<uint8_t> half(size_t{W / 2} * (H / 2) * 4);
  const uint8_t* src[1] = {rgba.data()};
  const int src_stride[1] = {W * 4};
  uint8_t* dst[1] = {half.data()};
  const int dst_stride[1] = {W / 2 * 4};
  pixel_fast::Picture ours_out;
  vb::PixelDifference difference;
  against_swscale(
      state, sws,
      [&] {
        ours_out = pixel_fast::downscale_2x2_rgba(rgba, W * 4, W, H);
        return ours_out.width == W / 2 && ours_out.height == H / 2 && ours_out.bytes.size() == half.size();
      },
      src, src_stride, H, dst, dst_stride,
      [&](int rows) {
        if (rows != H / 2 || ours_out.bytes.size() != half.size()) return false;
        // The same box average, pixel by pixel, give or take swscale's
        // fixed-point rounding.
        difference = vb::compare_pixels(ours_out.bytes.data(), W / 2 * 4, half.data(), W / 2 * 4, W / 2 * 4, H / 2);
        return difference.mean < 1.0 && difference.largest <= 4;
      });
  state.counters["mean_byte_difference"] = difference.mean;
  state.counters["largest_byte_difference"] = difference.largest;
}
BENCHMARK(BM_Halve2160pAgainstSwscale)->Unit(benchmark::kMillisecond)->Iterations(1);

// The 204 answer of a still capture: 8 producers store 60 KB pictures into
// their own captures as fast as they can (each also polled once per store,
// as the page would) while the measured thread asks with the current tag.
void BM_Unchanged204While8ProducersStore(benchmark::State& state) {
  constexpr int PRODUCERS = 8;
  constexpr size_t ASKS = 20000;
  CaptureRegistry registry;
  CaptureHandle still = registry.register_capture("still");
  still.slot->put_frame(Bytes(60000, 1));
  const std::string have = registry.read_capture_frame("still", std::nullopt).tag;
  const std::string query = "have=" + have;

  std::atomic<bool> storing{false}, done{false};
  std::atomic<uint64_t> stored{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    producers.emplace_back([&, p] {
      const std::string id = "cam" + std::to_string(p);
      CaptureHandle h = registry.register_capture(id);
      const Bytes picture(60000, static_cast<uint8_t>(p));
      while (!done.load()) {
        if (!storing.load()) {
          std::this_thread::yield();
          continue;
        }
        h.slot->put_frame(Bytes(picture));
        (void)capframe_answer(registry, "main", "/" + id, {});
        stored.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  Checks checks;
  auto asks = [&](bool with_producers) {
    storing.store(with_producers);
    const uint64_t before = stored.load();
    std::vector<double> ns(ASKS);
    for (size_t i = 0; i < ASKS; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      SchemeAnswer a = capframe_answer(registry, "main", "/still", query);
      ns[i] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
      checks.expect(a.status == 204);
    }
    storing.store(false);
    if (with_producers) checks.expect(stored.load() > before);
    return ns;
  };
  std::vector<double> busy_median, idle_median, busy_p99;
  std::vector<vb::PairTimes> pairs = vb::pairs_each_iteration(
      state, PAIRS,
      [&] {
        auto ns = asks(true);
        busy_p99.push_back(vb::quantile(ns, 0.99));
        double m = vb::quantile(ns, 0.5);
        busy_median.push_back(m);
        return m;
      },
      [&] {
        double m = vb::quantile(asks(false), 0.5);
        idle_median.push_back(m);
        return m;
      });
  done.store(true);
  for (auto& t : producers) t.join();
  if (!checks.report(state)) return;
  vb::set_spread(state, "busy_over_idle", vb::time_ratios(pairs));
  state.counters["busy_median_ns"] = vb::spread_of(busy_median).median;
  state.counters["busy_p99_ns"] = vb::spread_of(busy_p99).median;
  state.counters["idle_median_ns"] = vb::spread_of(idle_median).median;
}
BENCHMARK(BM_Unchanged204While8ProducersStore)->Unit(benchmark::kMillisecond)->Iterations(1);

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
  if (frame.bytes.size() != size_t{W} * H * 2) return state.SkipWithError("ffmpeg made no frame");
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
        CameraFrameConverter conv(640, 0);
        std::optional<Bytes> jpeg;
        double s = seconds_of([&] { jpeg = conv.convert(frame, 0, true); });
        checks.expect(jpeg && jpeg_size(jpeg->data(), jpeg->size()) == std::pair{640, 360});
        return s;
      },
      [&] {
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
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = process_cpu_seconds() - cpu0;
    uint64_t stored = slot->snapshot().first;
    stop->store(true);
    sup->join();
    checks.expect(stored >= 100);  // about 120 in four seconds
    shares.push_back(cpu / wall);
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
