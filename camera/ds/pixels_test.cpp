/*
 * Checks the conversion against a plain per-byte comparison, over widths that reach the grouped
 * and the leftover paths, and checks that padding keeps its fill value.
 */
#include "camera/ds/pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantora::ds {
namespace {

TEST(Rgb24, RowsTurnBottomUpAlphaDroppedPaddingUntouched) {
  // Widths around the 16-pixel groups and 4-pixel steps, with row padding.
  for (uint32_t w : {1u, 3u, 4u, 15u, 16u, 17u, 37u, 1280u}) {
    const uint32_t h = 3;
    std::vector<uint8_t> src(size_t{w} * 4 * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
    // Rounds the row up to a multiple of 4: width 1 gives 3 bytes in a stride of 4, width 4 gives
    // exactly 12 and so no padding.
    const size_t stride = (3 * w + 3) & ~size_t{3};
    std::vector<uint8_t> dst(stride * h, 0xEE);
    bgra_to_rgb24_bottom_up(src.data(), size_t{w} * 4, dst.data(), stride, w, h);
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* out = dst.data() + (h - 1 - y) * stride;
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* in = src.data() + (size_t{y} * w + x) * 4;
        ASSERT_EQ(out[x * 3], in[0]) << w << " " << x << "," << y;
        ASSERT_EQ(out[x * 3 + 1], in[1]);
        ASSERT_EQ(out[x * 3 + 2], in[2]);
      }
      for (size_t p = size_t{w} * 3; p < stride; ++p) ASSERT_EQ(out[p], 0xEE) << "padding of width " << w;
    }
  }
}

}  // namespace
}  // namespace vantora::ds
