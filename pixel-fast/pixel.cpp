#include "pixel-fast/pixel.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vantora::pixel_fast {

namespace {

constexpr uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// C++ integer division truncates toward zero, as the tables are defined.
constexpr std::array<uint8_t, 256> luma_table() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = clamp_byte((v - 16) * 255 / 219);
  return t;
}
constexpr std::array<uint8_t, 256> chroma_table() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = clamp_byte(128 + (v - 128) * 255 / 224);
  return t;
}
}  // namespace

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
  if (pixels.size() < stride * (even_height - 1) + 8 * size_t{w2}) return {};
  Picture out{w2, h2, Bytes(size_t{w2} * h2 * 4)};
  uint8_t* dst = out.bytes.data();
  for (uint32_t y = 0; y < h2; ++y) {
    const uint8_t* top = pixels.data() + 2 * size_t{y} * stride;
    const uint8_t* bottom = top + stride;
    for (uint32_t x = 0; x < w2; ++x, top += 8, bottom += 8, dst += 4) {
      for (int c = 0; c < 4; ++c) {
        dst[c] = static_cast<uint8_t>((top[c] + top[4 + c] + bottom[c] + bottom[4 + c] + 2) >> 2);
      }
    }
  }
  return out;
}

Picture resize_nearest_rgb24(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             uint32_t target_width) {
  if (width <= target_width) {
    return {width, height, Bytes(pixels.begin(), pixels.end())};
  }
  // 64-bit products: the same figures as 32-bit ones wherever those do not
  // overflow, and no wrapped height for a huge frame.
  const uint64_t w = width, h = height, tw = target_width;
  const uint32_t new_height = static_cast<uint32_t>(std::max<uint64_t>(1, h * tw / w));
  Picture out{target_width, new_height, Bytes(size_t{target_width} * new_height * 3, 0)};
  uint8_t* dst = out.bytes.data();
  for (uint64_t y = 0; y < new_height; ++y) {
    const uint64_t sy = y * h / new_height;
    for (uint64_t x = 0; x < tw; ++x, dst += 3) {
      const uint64_t at = (sy * w + x * w / tw) * 3;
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
  const uint32_t pairs = width / 2;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = pixels.data() + size_t{y} * stride;
    uint8_t* dst = out.data() + size_t{y} * width * 3;
    for (uint32_t k = 0; k < pairs; ++k, src += 4, dst += 6) {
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
  if (h2 == 0 || stride < 2 * size_t{width} || pixels.size() < 2 * stride * (h2 - 1) + 2 * size_t{width})
    return out;
  uint8_t* dst = out.bytes.data();
  for (uint32_t r = 0; r < h2; ++r) {
    const uint8_t* src = pixels.data() + 2 * size_t{r} * stride;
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
  if (dest.size() < row + dest_stride * (height - 1)) return false;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = source.data() + size_t{y} * row;
    uint8_t* dst = dest.data() + size_t{y} * dest_stride;
    for (uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
  }
  return true;
}

}  // namespace vantora::pixel_fast
