#pragma once
// Baseline JFIF encoding: chroma 4:2:0 below quality 90, 4:4:4 from 90.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantora::pixel_fast {

// Packed 4-byte pixels (R,G,B,A or, with `bgra`, B,G,R,A; alpha ignored).
// Nothing when a size is 0, the pixels are short, or the encoder fails.
std::optional<std::vector<uint8_t>> encode_rgba_jpeg(std::span<const uint8_t> pixels, uint16_t width,
                                                     uint16_t height, bool bgra, uint8_t quality);

// Packed 3-byte pixels as R,G,B, or as full-range Y,Cb,Cr passed to the
// encoder without a colour conversion (the camera's unpacked YUYV).
enum class ThreeByteLayout { Rgb, YCbCr };
std::optional<std::vector<uint8_t>> encode_rgb24_jpeg(std::span<const uint8_t> pixels, uint16_t width,
                                                      uint16_t height, ThreeByteLayout layout,
                                                      uint8_t quality);

inline constexpr size_t JPEG_START_CAPACITY = 256 * 1024;

}  // namespace vantora::pixel_fast
