#pragma once
// Pixel operations run on every camera, NDI and virtual-camera frame. All are
// pure: they read their input, allocate their output and keep no state. Rows
// run top to bottom; a stride is the distance in bytes between two row starts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantora::pixel_fast {

using Bytes = std::vector<uint8_t>;

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes bytes;  // tightly packed
};

// Limited-range YUYV values expanded to the full range JPEG uses.
extern const std::array<uint8_t, 256> LUMA_FULL_RANGE;
extern const std::array<uint8_t, 256> CHROMA_FULL_RANGE;

// 2x2 box mean (rounded half up, alpha too) of 4-byte pixels; an odd last
// column or row is dropped. 0x0 and no bytes when stride < width*4, width < 2,
// height < 2, or the pixels are too short.
Picture downscale_2x2_rgba(std::span<const uint8_t> pixels, size_t stride, uint32_t width, uint32_t height);

// Nearest-neighbour shrink of packed RGB to `target_width` (never enlarges);
// a source pixel past the end of the input stays black.
Picture resize_nearest_rgb24(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             uint32_t target_width);

// YUYV to packed full-range Y, Cb, Cr at full size. The caller guarantees
// stride >= 2*width and pixels.size() >= stride*(height-1) + 2*width; with an
// odd width the last pixel of each row stays zero. Input that breaks those
// rules gives a black (all-zero) picture.
Bytes yuyv_to_ycbcr(std::span<const uint8_t> pixels, size_t stride, uint32_t width, uint32_t height);

// The same at half size by sampling: even rows only, the first luma of each
// pair. The caller guarantees stride >= 2*width and
// pixels.size() >= 2*stride*(height/2 - 1) + 2*width (else black, as above).
Picture yuyv_to_ycbcr_half(std::span<const uint8_t> pixels, size_t stride, uint32_t width, uint32_t height);

// Packed RGBA rows into BGRA rows `dest_stride` apart. False, writing
// nothing, when a size is 0 or a buffer is too small; bytes past width*4 in
// each destination row are left as they were.
bool rgba_rows_to_bgra(std::span<const uint8_t> source, uint32_t width, uint32_t height,
                       std::span<uint8_t> dest, size_t dest_stride);

// Packed RGBA rows into YUYV (Y0 U Y1 V) rows `dest_stride` apart, BT.601
// limited range as cameras deliver it; each pair's chroma is the mean of its
// two pixels. False, writing nothing, when the width is odd, a size is 0 or a
// buffer is too small.
bool rgba_rows_to_yuyv(std::span<const uint8_t> source, uint32_t width, uint32_t height,
                       std::span<uint8_t> dest, size_t dest_stride);

// Packed RGBA rows into planar I420 (Y plane, then U and V at half width and
// height, each chroma sample the mean of its 2x2 block), BT.601 limited
// range, planes tightly packed one after the other. False, writing nothing,
// when a size is odd or 0 or `dest` is shorter than width*height*3/2.
bool rgba_to_i420(std::span<const uint8_t> source, uint32_t width, uint32_t height, std::span<uint8_t> dest);

}  // namespace vantora::pixel_fast
