/*
 * Converts RGBA frames to BGRA and publishes them through a shared memory view that other
 * processes read. create_frame_area and open_frame_area map the section and hand the mapping and a
 * tick source to a FrameArea, with mapping errors turned into sentences. write_frame then
 * validates the size, makes the counter odd, fills in header and pixels, and makes it even again.
 * Concurrent write_frame calls on one area are not serialised here, so the counter protocol needs
 * a single writer at a time.
 */
#include "app/vcam/frame_area.h"

#include <time.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cstring>

namespace vantora::vcam {

uint64_t boot_tick_ms() {
  struct timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
}

namespace {

// `pixels` pixels from R,G,B,A to B,G,R,A.
void swap_red_blue(const uint8_t* s, uint8_t* d, size_t pixels) {
  size_t i = 0;
#if defined(__SSE2__)
  // Four pixels at a time: green and alpha kept, red and blue exchanged.
  const __m128i green_alpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; i + 4 <= pixels; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
    __m128i red_blue = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_slli_epi32(_mm_and_si128(v, low), 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), _mm_or_si128(_mm_and_si128(v, green_alpha), red_blue));
  }
#endif
  for (; i < pixels; ++i) {
    uint32_t v;
    std::memcpy(&v, s + i * 4, 4);
    // On a little-endian host the bytes 10,20,30,40 load as 0x281E140A; exchanging the low byte
    // with the third gives 0x280A141E, stored as 30,20,10,40.
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    std::memcpy(d + i * 4, &v, 4);
  }
}

}  // namespace

bool rgba_rows_to_bgra(std::span<const uint8_t> src, uint32_t width, uint32_t height, std::span<uint8_t> dst,
                       size_t dst_stride) {
  if (width == 0 || height == 0) return false;
  const size_t row = size_t{width} * 4;
  // Dividing avoids a row times height product that could overflow: 59 bytes at 20 per row hold 2
  // whole rows, too few for 3.
  if (dst_stride < row || src.size() / row < height) return false;
  // The last row needs no padding after it, so 5 x 3 pixels at stride 23 fit in 23 * 2 + 20 = 66
  // bytes.
  if (dst.size() < dst_stride * (height - 1) + row) return false;
  // Packed rows are one run.
  if (dst_stride == row) {
    swap_red_blue(src.data(), dst.data(), size_t{width} * height);
    return true;
  }
  for (uint32_t r = 0; r < height; ++r) {
    swap_red_blue(src.data() + size_t{r} * row, dst.data() + size_t{r} * dst_stride, width);
  }
  return true;
}

namespace {

void store_u32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void store_u64(uint8_t* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool FrameArea::write_frame(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  // Taken before the size checks and the copy, so the stored time is when the write began, not
  // when it ended.
  const uint64_t t = tick_();
  if (width < 1 || width > FRAME_MAX_WIDTH || height < 1 || height > FRAME_MAX_HEIGHT) return false;
  const size_t bytes = size_t{width} * height * 4;
  if (rgba.size() < bytes) return false;
  uint8_t* base = map_.data();
  // The view is page-aligned, so the counter at offset 16 is 8-aligned.
  std::atomic_ref<uint64_t> sequence(*reinterpret_cast<uint64_t*>(base + OFFSET_SEQUENCE));
  // An earlier writer that stopped mid-frame left it odd: make it even first.
  if (sequence.load(std::memory_order_relaxed) & 1) sequence.fetch_add(1, std::memory_order_seq_cst);
  // The counter is even at this point, so this makes it odd, and readers reject what they copy
  // until the last increment.
  sequence.fetch_add(1, std::memory_order_seq_cst);
  std::memcpy(base + OFFSET_MAGIC, FRAME_MAGIC, 4);
  store_u32(base + OFFSET_VERSION, FRAME_AREA_VERSION);
  store_u32(base + OFFSET_WIDTH, width);
  store_u32(base + OFFSET_HEIGHT, height);
  // The result can be ignored: the stride equals the row, the destination is exactly `bytes` long,
  // and the source length was checked above.
  rgba_rows_to_bgra(rgba, width, height, std::span<uint8_t>(base + FRAME_HEADER_BYTES, bytes), size_t{width} * 4);
  store_u64(base + OFFSET_WRITTEN_AT, t);
  sequence.fetch_add(1, std::memory_order_seq_cst);
  return true;
}

namespace {

std::expected<FrameArea, std::string> area_error(const platform::ShmError& e, const char* verb) {
  using F = platform::ShmFailure;
  switch (e.kind) {
    case F::NotFound:
      return std::unexpected(std::string("no app has the camera open yet"));
    case F::MapFailed:
      return std::unexpected(std::string("its frame area could not be mapped"));
    case F::TooSmall:
      return std::unexpected(std::string("its frame area is not the expected size"));
    case F::Refused:
    case F::Failed:
      break;
  }
  return std::unexpected("its frame area could not be " + std::string(verb) + ": " + e.message);
}

}  // namespace

std::expected<FrameArea, std::string> create_frame_area(const std::string& name, TickSource tick) {
  auto map = platform::create_shared_memory(name, FRAME_AREA_SIZE);
  if (!map) {
    // Made here, so "not found" cannot happen; keep the made/opened wording.
    if (map.error().kind == platform::ShmFailure::NotFound) map.error().kind = platform::ShmFailure::Failed;
    return area_error(map.error(), "made");
  }
  return FrameArea(std::move(*map), std::move(tick));
}

std::expected<FrameArea, std::string> open_frame_area(const std::string& name, TickSource tick) {
  // The view has to be writable, because write_frame stores through it.
  auto map = platform::open_shared_memory(name, FRAME_AREA_SIZE, true);
  if (!map) return area_error(map.error(), "opened");
  return FrameArea(std::move(*map), std::move(tick));
}

}  // namespace vantora::vcam
