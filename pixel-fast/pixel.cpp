/*
 * Scales and converts raw frames: RGBA and RGB shrinking, YUYV to full-range YCbCr through two
 * constant tables, and RGBA to BGRA, YUYV or I420. Sizes are checked before the pixel loops,
 * except in resize_nearest_rgb24, which tests each source pixel as it goes. Functions that
 * allocate answer unfit input with an empty or black picture, or with black pixels where input is
 * missing. Those that fill a caller's buffer return false before writing to it.
 */
#include "pixel-fast/pixel.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vantora::pixel_fast {

namespace {

// Clamps before narrowing: luma 0 works out as -18, which a bare cast would turn into 238.
constexpr uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// C++ integer division truncates toward zero, as the tables are defined.
constexpr std::array<uint8_t, 256> luma_table() {
  std::array<uint8_t, 256> t{};
  // Maps 16 to 0 and 235 to 219 * 255 / 219 = 255. Multiplying first keeps the precision: 23 gives
  // 1785 / 219 = 8.
  for (int v = 0; v < 256; ++v) t[v] = clamp_byte((v - 16) * 255 / 219);
  return t;
}
constexpr std::array<uint8_t, 256> chroma_table() {
  std::array<uint8_t, 256> t{};
  // Scales the distance from the neutral 128, which maps to itself. For 16 that is -112 * 255 /
  // 224 = -127.5, cut to -127, so the entry is 1 and not 0.
  for (int v = 0; v < 256; ++v) t[v] = clamp_byte(128 + (v - 128) * 255 / 224);
  return t;
}
}  // namespace

// A constexpr variable has internal linkage by default; the extern declarations in the header,
// seen first, make these two visible to other files.
constexpr std::array<uint8_t, 256> LUMA_FULL_RANGE = luma_table();
constexpr std::array<uint8_t, 256> CHROMA_FULL_RANGE = chroma_table();

namespace {
const auto& LUMA = LUMA_FULL_RANGE;
const auto& CHROMA = CHROMA_FULL_RANGE;
}  // namespace

Picture downscale_2x2_rgba(std::span<const uint8_t> pixels, size_t stride, uint32_t width, uint32_t height) {
  if (width < 2 || height < 2 || stride < size_t{width} * 4) return {};
  const uint32_t w2 = width / 2, h2 = height / 2;
  const size_t even_height = size_t{h2} * 2;
  // The last row read needs only its pixels, not its padding: 3x3 at stride 16 needs 16 * 1 + 8 =
  // 24 bytes.
  if (pixels.size() < stride * (even_height - 1) + 8 * size_t{w2}) return {};
  Picture out{w2, h2, Bytes(size_t{w2} * h2 * 4)};
  uint8_t* dst = out.bytes.data();
  for (uint32_t y = 0; y < h2; ++y) {
    const uint8_t* top = pixels.data() + 2 * size_t{y} * stride;
    const uint8_t* bottom = top + stride;
    for (uint32_t x = 0; x < w2; ++x, top += 8, bottom += 8, dst += 4) {
      for (int c = 0; c < 4; ++c) {
        // Adding 2 before the shift rounds half up: a sum of 2 gives 4 >> 2 = 1, a sum of 1 gives
        // 3 >> 2 = 0.
        dst[c] = static_cast<uint8_t>((top[c] + top[4 + c] + bottom[c] + bottom[4 + c] + 2) >> 2);
      }
    }
  }
  return out;
}

Picture resize_nearest_rgb24(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             uint32_t target_width) {
  // A width of 0 also ends here, so the divisions by w below have a nonzero divisor. The bytes are
  // copied as they came, whatever their count.
  if (width <= target_width) {
    return {width, height, Bytes(pixels.begin(), pixels.end())};
  }
  // 64-bit products: the same figures as 32-bit ones wherever those do not
  // overflow, and no wrapped height for a huge frame.
  const uint64_t w = width, h = height, tw = target_width;
  // 640x480 to width 320 gives 480 * 320 / 640 = 240 rows; 640x1 gives 0, raised to 1.
  const uint32_t new_height = static_cast<uint32_t>(std::max<uint64_t>(1, h * tw / w));
  Picture out{target_width, new_height, Bytes(size_t{target_width} * new_height * 3, 0)};
  uint8_t* dst = out.bytes.data();
  for (uint64_t y = 0; y < new_height; ++y) {
    // Rounding down keeps the source row inside the picture: row 239 of 240 reads 239 * 480 / 240
    // = 478 of 480.
    const uint64_t sy = y * h / new_height;
    for (uint64_t x = 0; x < tw; ++x, dst += 3) {
      const uint64_t at = (sy * w + x * w / tw) * 3;
      // Missing pixels are skipped and keep the zeros of the allocation.
      if (at + 3 <= pixels.size()) std::memcpy(dst, pixels.data() + at, 3);
    }
  }
  return out;
}

Bytes yuyv_to_ycbcr(std::span<const uint8_t> pixels, size_t stride, uint32_t width, uint32_t height) {
  Bytes out(size_t{width} * height * 3, 0);
  // Frames that break the size rules stay black rather than read past the end.
  if (height == 0 || stride < 2 * size_t{width} || pixels.size() < stride * (height - 1) + 2 * size_t{width})
    return out;
  // Rounds down: width 3 has one pair, and its third pixel keeps the zeros from above.
  const uint32_t pairs = width / 2;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = pixels.data() + size_t{y} * stride;
    uint8_t* dst = out.data() + size_t{y} * width * 3;
    for (uint32_t k = 0; k < pairs; ++k, src += 4, dst += 6) {
      // A group is Y0, Cb, Y1, Cr; both pixels share its chroma, so it is looked up once and
      // written twice.
      const uint8_t cb = CHROMA[src[1]], cr = CHROMA[src[3]];
      dst[0] = LUMA[src[0]];
      dst[1] = cb;
      dst[2] = cr;
      dst[3] = LUMA[src[2]];
      dst[4] = cb;
      dst[5] = cr;
    }
  }
  return out;
}

Picture yuyv_to_ycbcr_half(std::span<const uint8_t> pixels, size_t stride, uint32_t width, uint32_t height) {
  const uint32_t w2 = width / 2, h2 = height / 2;
  Picture out{w2, h2, Bytes(size_t{w2} * h2 * 3, 0)};
  // h2 is tested first because h2 - 1 would wrap at zero. With height 5, h2 is 2 and the last row
  // read is row 2.
  if (h2 == 0 || stride < 2 * size_t{width} || pixels.size() < 2 * stride * (h2 - 1) + 2 * size_t{width})
    return out;
  uint8_t* dst = out.bytes.data();
  for (uint32_t r = 0; r < h2; ++r) {
    const uint8_t* src = pixels.data() + 2 * size_t{r} * stride;
    // Four source bytes make one output pixel; src[2], the second luma, is left out.
    for (uint32_t k = 0; k < w2; ++k, src += 4, dst += 3) {
      dst[0] = LUMA[src[0]];
      dst[1] = CHROMA[src[1]];
      dst[2] = CHROMA[src[3]];
    }
  }
  return out;
}

bool rgba_rows_to_bgra(std::span<const uint8_t> source, uint32_t width, uint32_t height,
                       std::span<uint8_t> dest, size_t dest_stride) {
  if (width == 0 || height == 0) return false;
  const size_t row = size_t{width} * 4;
  if (source.size() < row * height || dest_stride < row) return false;
  // No padding is needed after the last row: 2x2 at stride 12 takes 8 + 12 = 20 bytes.
  if (dest.size() < row + dest_stride * (height - 1)) return false;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = source.data() + size_t{y} * row;
    uint8_t* dst = dest.data() + size_t{y} * dest_stride;
    for (uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
      // Source and destination must not overlap: dst[0] is written before src[0] is read.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
  }
  return true;
}

namespace {

// BT.601 limited range in 8-bit fixed point; the chroma forms take sums of
// 2^`k` pixels so a pair or a block is averaged in the same step.
inline uint8_t luma(int r, int g, int b) { return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
// 128 << k is half the divisor, for rounding. The weights sum to zero, so greys give exactly 128.
// Two red pixels with k = 1 give (-38 * 510 + 256) >> 9 = -38, hence 90; the shift rounds negative
// values down.
inline uint8_t chroma_u(int r, int g, int b, int k) {
  return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + (128 << k)) >> (8 + k)) + 128);
}
inline uint8_t chroma_v(int r, int g, int b, int k) {
  return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + (128 << k)) >> (8 + k)) + 128);
}

}  // namespace

bool rgba_rows_to_yuyv(std::span<const uint8_t> source, uint32_t width, uint32_t height,
                       std::span<uint8_t> dest, size_t dest_stride) {
  // A YUYV group covers two pixels, so an odd width has no whole last group.
  if (width == 0 || height == 0 || width % 2 != 0) return false;
  const size_t row = size_t{width} * 4;
  const size_t out_row = size_t{width} * 2;
  if (source.size() < row * height || dest_stride < out_row) return false;
  if (dest.size() < out_row + dest_stride * (height - 1)) return false;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = source.data() + size_t{y} * row;
    uint8_t* d = dest.data() + size_t{y} * dest_stride;
    for (uint32_t x = 0; x < width; x += 2, s += 8, d += 4) {
      // Sums, not means: the division is left to the chroma shift, so rounding happens once.
      const int r = s[0] + s[4], g = s[1] + s[5], b = s[2] + s[6];
      d[0] = luma(s[0], s[1], s[2]);
      d[1] = chroma_u(r, g, b, 1);
      d[2] = luma(s[4], s[5], s[6]);
      d[3] = chroma_v(r, g, b, 1);
    }
  }
  return true;
}

bool rgba_to_i420(std::span<const uint8_t> source, uint32_t width, uint32_t height, std::span<uint8_t> dest) {
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return false;
  const size_t row = size_t{width} * 4;
  const size_t luma_bytes = size_t{width} * height;
  const size_t chroma_width = width / 2;
  // Both sizes are even, so luma_bytes divides by 4 exactly. A 2x2 picture takes 4 + 2 = 6 bytes,
  // with U at offset 4 and V at 5.
  if (source.size() < row * height || dest.size() < luma_bytes + luma_bytes / 2) return false;
  uint8_t* plane_y = dest.data();
  uint8_t* plane_u = plane_y + luma_bytes;
  uint8_t* plane_v = plane_u + luma_bytes / 4;
  // Steps by row pairs; the even height guarantees that the bottom row exists.
  for (uint32_t y = 0; y < height; y += 2) {
    const uint8_t* top = source.data() + size_t{y} * row;
    const uint8_t* bottom = top + row;
    uint8_t* y0 = plane_y + size_t{y} * width;
    uint8_t* y1 = y0 + width;
    uint8_t* u = plane_u + size_t{y / 2} * chroma_width;
    uint8_t* v = plane_v + size_t{y / 2} * chroma_width;
    for (uint32_t x = 0; x < width; x += 2, top += 8, bottom += 8) {
      y0[x] = luma(top[0], top[1], top[2]);
      y0[x + 1] = luma(top[4], top[5], top[6]);
      y1[x] = luma(bottom[0], bottom[1], bottom[2]);
      y1[x + 1] = luma(bottom[4], bottom[5], bottom[6]);
      const int r = top[0] + top[4] + bottom[0] + bottom[4];
      const int g = top[1] + top[5] + bottom[1] + bottom[5];
      const int b = top[2] + top[6] + bottom[2] + bottom[6];
      u[x / 2] = chroma_u(r, g, b, 2);
      v[x / 2] = chroma_v(r, g, b, 2);
    }
  }
  return true;
}

}  // namespace vantora::pixel_fast
