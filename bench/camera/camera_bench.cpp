// The DirectShow pin's one per-picture copy, B,G,R,A at 1920 x 1080 into a
// bottom-up RGB24 sample, against libswscale doing the same conversion (bgra
// to bgr24, written bottom-up through a negative stride); and the frame
// reader's copy of a new frame out of the shared area (between its two
// sequence reads and barriers) against memcpy of the same 8,294,400 bytes;
// and the Media Foundation stream's FillSample into a 1080p NV12 sample (the
// render of the new frame included) against libswscale's bgra to nv12.
extern "C" {
#include <libswscale/swscale.h>
}
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "app/vcam/frame_area.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "camera/com/system.h"
#include "camera/common/frame_generator.h"
#include "camera/ds/pixels.h"
#include "camera/com/mf_media_type.h"
#include "camera/mf/fill_sample.h"
#include "camera/mf/nv12.h"

namespace vb = vantora::bench;
using namespace vantora;

namespace {

constexpr int W = 1920, H = 1080;
// The size_t on the first factor makes the whole product size_t instead of int.
constexpr size_t BGRA_BYTES = size_t{W} * H * 4;
// 1920 pixels of 3 bytes give 5760, already a multiple of 4, so the sample's rows need no padding.
// Another W would need this worked out again.
constexpr size_t RGB_STRIDE = 5760;

// Pictures of the kinds the camera carries: a noisy camera-like frame, a
// smooth gradient, flat colour bars.
std::vector<std::vector<uint8_t>> pictures() {
  // One buffer per kind, in the order noise, gradient, bars; the benchmarks step through them by
  // turn modulo the count.
  std::vector<std::vector<uint8_t>> out(3, std::vector<uint8_t>(BGRA_BYTES));
  // The fixed seed gives the same noise in each run, so results from different runs compare the
  // same input.
  std::mt19937 rng(11);
  // Noise goes into the fourth byte too, so this picture's alpha is not constant, unlike the other
  // two.
  for (size_t i = 0; i < BGRA_BYTES; ++i) out[0][i] = static_cast<uint8_t>(rng());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* g = out[1].data() + (size_t(y) * W + x) * 4;
      // The ramp ends just short of full: at x = 1919, 1919 * 255 / 1920 gives 254.
      g[0] = static_cast<uint8_t>(x * 255 / W);
      g[1] = static_cast<uint8_t>(y * 255 / H);
      g[2] = static_cast<uint8_t>((x + y) & 255);
      g[3] = 255;
      uint8_t* b = out[2].data() + (size_t(y) * W + x) * 4;
      // Seven bars, 0 to 6, whose bits switch blue, green and red. x = 274 gives 1918 / 1920 = 0
      // and x = 275 gives 1925 / 1920 = 1; bar 5 (binary 101) is blue plus red, 191,0,191.
      const int bar = x * 7 / W;
      b[0] = (bar & 1) ? 191 : 0;
      b[1] = (bar & 2) ? 191 : 0;
      b[2] = (bar & 4) ? 191 : 0;
      b[3] = 255;
    }
  return out;
}

// The sample holds picture row y at row H - 1 - y, B,G,R.
bool rgb24_matches(const std::vector<uint8_t>& bgra, const std::vector<uint8_t>& rgb) {
  // Checks 97 scattered points, not the whole picture. The steps 613 and 389 wrap at the width and
  // height, so the points spread over both axes: k = 1 is (613, 389) and k = 4 is (532, 476).
  for (int k = 0; k < 97; ++k) {
    const int x = (k * 613) % W, y = (k * 389) % H;
    const uint8_t* s = bgra.data() + (size_t(y) * W + x) * 4;
    // Picture row 0 is looked up at 1079 * 5760 = 6,215,040, the last row of the sample, so an
    // output that was not flipped fails on pictures whose rows differ.
    const uint8_t* d = rgb.data() + size_t(H - 1 - y) * RGB_STRIDE + size_t(x) * 3;
    if (s[0] != d[0] || s[1] != d[1] || s[2] != d[2]) return false;
  }
  return true;
}

// Each half times only its conversion; clearing and checking stay outside seconds_of. Results
// gather in ok, so one wrong picture in any turn turns the whole run into an error instead of a
// ratio.
void BM_Rgb24BottomUp1080pAgainstSwscale(benchmark::State& state) {
  const auto inputs = pictures();
  std::vector<uint8_t> ours(RGB_STRIDE * H), peer(RGB_STRIDE * H);
  // Source and target sizes are equal, so swscale only converts the format, and the point filter
  // adds no smoothing that would change the pixels compared below.
  SwsContext* sws = sws_getContext(W, H, AV_PIX_FMT_BGRA, W, H, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
  if (!sws) return state.SkipWithError("libswscale has no bgra to bgr24 context");
  size_t turn = 0;
  bool ok = true;
  auto pairs = vb::pairs_each_iteration(
      state, 60,
      [&] {
        const auto& in = inputs[turn % inputs.size()];
        // Clearing first means that a conversion that wrote nothing cannot pass on pixels left
        // from an earlier turn.
        std::memset(ours.data(), 0, ours.size());
        double s = vb::seconds_of([&] { ds::bgra_to_rgb24_bottom_up(in.data(), W * 4, ours.data(), RGB_STRIDE, W, H); });
        ok = ok && rgb24_matches(in, ours);
        return s;
      },
      [&] {
        // Only this half moves turn on, so a run of ours just before it has used the same picture.
        const auto& in = inputs[turn++ % inputs.size()];
        std::memset(peer.data(), 0, peer.size());
        const uint8_t* src[4] = {in.data()};
        const int src_stride[4] = {W * 4};
        // The last row first, walking up: the bottom-up sample.
        uint8_t* dst[4] = {peer.data() + RGB_STRIDE * (H - 1)};
        // The cast comes before the minus because RGB_STRIDE is unsigned; negating it as size_t
        // would wrap to a huge value instead of giving -5760.
        const int dst_stride[4] = {-static_cast<int>(RGB_STRIDE)};
        int rows = 0;
        double s = vb::seconds_of([&] { rows = sws_scale(sws, src, src_stride, 0, H, dst, dst_stride); });
        // sws_scale returns the number of rows it wrote, so anything but the full 1080 fails the
        // run.
        ok = ok && rows == H && rgb24_matches(in, peer);
        return s;
      });
  // Freed ahead of the check so that the error return and the normal one both release it.
  sws_freeContext(sws);
  if (!ok) return state.SkipWithError("a conversion gave other pixels");
  vb::set_spread(state, "vs_swscale", vb::time_ratios(pairs));
}
// One framework iteration is enough, since the figure of interest is the spread of ratios over the
// pairs, not the framework's own time.
BENCHMARK(BM_Rgb24BottomUp1080pAgainstSwscale)->Iterations(1)->Unit(benchmark::kMillisecond);

// Luma of a picture pixel as both sides compute it (limited range BT.601).
bool nv12_luma_matches(const std::vector<uint8_t>& bgra, const std::vector<uint8_t>& nv12, int tolerance) {
  // The same scattered points as for RGB24. The index stays within the first W * H bytes, the Y
  // plane.
  for (int k = 0; k < 97; ++k) {
    const int x = (k * 613) % W, y = (k * 389) % H;
    const uint8_t* p = bgra.data() + (size_t(y) * W + x) * 4;
    // Red is p[2] here because the bytes run B,G,R. White gives (220 * 255 + 128) >> 8 = 219, plus
    // 16 is 235; black gives 16, the two ends of limited range.
    const int want = ((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16;
    if (std::abs(nv12[size_t(y) * W + x] - want) > tolerance) return false;
  }
  return true;
}

void BM_Nv12From1080pAgainstSwscale(benchmark::State& state) {
  const auto inputs = pictures();
  // 2,073,600 bytes of Y and half as many of interleaved chroma, 3,110,400 in all.
  const size_t bytes = size_t{W} * H * 3 / 2;
  std::vector<uint8_t> ours(bytes), peer(bytes);
  SwsContext* sws = sws_getContext(W, H, AV_PIX_FMT_BGRA, W, H, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
  if (!sws) return state.SkipWithError("libswscale has no bgra to nv12 context");
  size_t turn = 0;
  bool ok = true;
  auto pairs = vb::pairs_each_iteration(
      state, 60,
      [&] {
        const auto& in = inputs[turn % inputs.size()];
        com::HRESULT h = com::S_OK;
        double s = vb::seconds_of([&] {
          h = mf::ConvertBgraToNv12(in.data(), W * 4, ours.data(), W, W, H, ours.size(), in.size());
        });
        // Tolerance 0: our converter must give exactly the integer formula in the matcher, so a
        // change to its rounding fails here.
        ok = ok && h == com::S_OK && nv12_luma_matches(in, ours, 0);
        return s;
      },
      [&] {
        const auto& in = inputs[turn++ % inputs.size()];
        const uint8_t* src[4] = {in.data()};
        const int src_stride[4] = {W * 4};
        // The chroma plane starts right after Y, at byte 2,073,600. Its stride is W as well, since
        // a row holds 960 two-byte pairs.
        uint8_t* dst[4] = {peer.data(), peer.data() + size_t{W} * H};
        const int dst_stride[4] = {W, W};
        int rows = 0;
        double s = vb::seconds_of([&] { rows = sws_scale(sws, src, src_stride, 0, H, dst, dst_stride); });
        // Its own rounding: within a step or two of ours.
        ok = ok && rows == H && nv12_luma_matches(in, peer, 2);
        return s;
      });
  sws_freeContext(sws);
  if (!ok) return state.SkipWithError("a conversion gave other luma");
  vb::set_spread(state, "vs_swscale", vb::time_ratios(pairs));
}
BENCHMARK(BM_Nv12From1080pAgainstSwscale)->Iterations(1)->Unit(benchmark::kMillisecond);

// FillSample's luma against the written picture (R,G,B,A as the program
// writes it).
bool nv12_luma_matches_rgba(const std::vector<uint8_t>& rgba, const uint8_t* nv12) {
  for (int k = 0; k < 97; ++k) {
    const int x = (k * 613) % W, y = (k * 389) % H;
    const uint8_t* p = rgba.data() + (size_t(y) * W + x) * 4;
    // Same weights as the other matcher with the ends swapped: red is p[0] in this byte order.
    const int want = ((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16;
    if (nv12[size_t(y) * W + x] != want) return false;
  }
  return true;
}

void BM_FillSampleNv12At1080pAgainstSwscale(benchmark::State& state) {
  // The process id keeps two benches running at once from sharing an area, and the prefix differs
  // from the one in the copy benchmark below.
  const std::string name = "/vantora-camera-bench-fill-" + std::to_string(::getpid());
  platform::remove_shared_memory(name);
  auto area = vcam::create_frame_area(name);
  if (!area) return state.SkipWithError(area.error().c_str());
  // The generator gets no area name from here; the renamed system leads its lookup to this bench's
  // area. The guard is declared after it and so ends first, while the system it refers to still
  // exists.
  com::RenamedSystem named(com::real_system(), name);
  com::SystemGuard guard(named);

  const auto inputs = pictures();
  const size_t bytes = size_t{W} * H * 3 / 2;
  camera::FrameGenerator gen(camera::FrameAreaAccess::CreateGlobal);
  gen.width = W;
  gen.height = H;
  com::ComPtr<com::IMFSample> sample;
  // Kept beside the sample so that the check can lock the memory FillSample wrote into.
  com::ComPtr<com::IMFMediaBuffer> buffer;
  if (com::FAILED(com::MFCreateSample(sample.put())) ||
      com::FAILED(com::create_2d_buffer(static_cast<com::DWORD>(bytes), 0, W, buffer.put())) ||
      com::FAILED(sample->AddBuffer(buffer.get())))
    return state.SkipWithError("no sample");
  // The order matters: the picture is in the area before the renderer starts, and a failed write
  // stops the setup there.
  if (!area->write_frame(inputs[0], W, H) || com::FAILED(gen.InitRenderer()))
    return state.SkipWithError("the renderer did not start");
  {
    // Once before the timing: the reader's copy and the frame bitmap are made
    // on the first fill and reused after.
    com::IMFSample* out = nullptr;
    if (com::FAILED(mf::FillSample(gen, sample.get(), com::MFVideoFormat_NV12, &out)))
      return state.SkipWithError("the first fill failed");
    out->Release();
  }
  std::vector<uint8_t> peer(bytes);
  SwsContext* sws = sws_getContext(W, H, AV_PIX_FMT_BGRA, W, H, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
  if (!sws) return state.SkipWithError("libswscale has no bgra to nv12 context");
  size_t turn = 0;
  bool ok = true;
  auto pairs = vb::pairs_each_iteration(
      state, 60,
      [&] {
        const auto& in = inputs[turn % inputs.size()];
        area->write_frame(in, W, H);  // a new frame, outside the timing
        com::HRESULT h = com::S_OK;
        com::IMFSample* out = nullptr;
        double s = vb::seconds_of([&] { h = mf::FillSample(gen, sample.get(), com::MFVideoFormat_NV12, &out); });
        // The fill hands back a reference through out, released each turn so that counts do not
        // build up; after a failed fill it may still be null.
        if (out) out->Release();
        com::BYTE* p = nullptr;
        buffer->Lock(&p, nullptr, nullptr);
        ok = ok && h == com::S_OK && nv12_luma_matches_rgba(in, p);
        buffer->Unlock();
        return s;
      },
      [&] {
        const auto& in = inputs[turn++ % inputs.size()];
        const uint8_t* src[4] = {in.data()};
        const int src_stride[4] = {W * 4};
        uint8_t* dst[4] = {peer.data(), peer.data() + size_t{W} * H};
        const int dst_stride[4] = {W, W};
        int rows = 0;
        double s = vb::seconds_of([&] { rows = sws_scale(sws, src, src_stride, 0, H, dst, dst_stride); });
        // The peer reads the picture's bytes as B,G,R,A, while the area takes them as R,G,B,A. The
        // two outputs therefore differ in colour, and each side has its own matcher, though both
        // handle the same number of pixels.
        ok = ok && rows == H && nv12_luma_matches(in, peer, 2);
        return s;
      });
  sws_freeContext(sws);
  platform::remove_shared_memory(name);
  if (!ok) return state.SkipWithError("a sample was not the picture");
  vb::set_spread(state, "vs_swscale", vb::time_ratios(pairs));
}
BENCHMARK(BM_FillSampleNv12At1080pAgainstSwscale)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NewFrameCopyAgainstMemcpy(benchmark::State& state) {
  const std::string name = "/vantora-camera-bench-" + std::to_string(::getpid());
  platform::remove_shared_memory(name);
  auto area = vcam::create_frame_area(name);
  if (!area) return state.SkipWithError(area.error().c_str());
  // The reader finds the area under the bench's own name.
  com::RenamedSystem named(com::real_system(), name);
  com::SystemGuard guard(named);

  const auto inputs = pictures();
  std::vector<uint8_t> rgba(BGRA_BYTES);
  camera::FrameGenerator gen(camera::FrameAreaAccess::OpenLocalReadOnly);
  gen.width = W;
  gen.height = H;
  if (!area->write_frame(inputs[0], W, H)) return state.SkipWithError("the frame was not written");
  camera::RenderedFrame f;
  // Rendering one frame is what gets the reader open; the timed part then calls the reader
  // directly and depends on that.
  if (com::FAILED(gen.RenderFrame(f)) || !gen.reader().is_open()) return state.SkipWithError("the reader did not open");
  f.reset();
  uint8_t* view = area->view();
  std::vector<uint8_t> peer(BGRA_BYTES);
  size_t turn = 0;
  bool ok = true;
  auto pairs = vb::pairs_each_iteration(
      state, 60,
      [&] {
        // A new frame in the area (outside the timing), then the reader's copy.
        area->write_frame(inputs[turn % inputs.size()], W, H);
        uint64_t sequence;
        // The sequence is read after the write and nothing writes again before the copy, so
        // copy_frame is asked for the frame that is in the area.
        std::memcpy(&sequence, view + vcam::OFFSET_SEQUENCE, 8);
        bool copied = false;
        double s = vb::seconds_of([&] { copied = gen.reader().copy_frame(sequence, W, H); });
        const auto& c = gen.reader().copy();
        // The copy is compared with the area itself, not with the input picture: its size, 4096
        // bytes from offset 2,764,800, and the last byte, which a copy cut short would miss.
        ok = ok && copied && c.size() == BGRA_BYTES &&
             std::memcmp(c.data() + BGRA_BYTES / 3, view + vcam::FRAME_HEADER_BYTES + BGRA_BYTES / 3, 4096) == 0 &&
             c[BGRA_BYTES - 1] == view[vcam::FRAME_HEADER_BYTES + BGRA_BYTES - 1];
        return s;
      },
      [&] {
        // The peer writes a frame as well, so both copies start from a source that has just been
        // written.
        area->write_frame(inputs[turn++ % inputs.size()], W, H);
        double s = vb::seconds_of([&] { std::memcpy(peer.data(), view + vcam::FRAME_HEADER_BYTES, BGRA_BYTES); });
        // Keeps the compiler from treating the copied bytes as unused and dropping the work being
        // timed.
        benchmark::DoNotOptimize(peer.data());
        ok = ok && peer[BGRA_BYTES - 1] == view[vcam::FRAME_HEADER_BYTES + BGRA_BYTES - 1];
        return s;
      });
  platform::remove_shared_memory(name);
  if (!ok) return state.SkipWithError("a copy was not whole");
  vb::set_spread(state, "vs_memcpy", vb::time_ratios(pairs));
}
BENCHMARK(BM_NewFrameCopyAgainstMemcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
