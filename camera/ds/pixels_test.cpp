#include "camera/ds/pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantora::ds {
namespace {

TEST(PlaneFitsBuffer, Bounds) {
  struct Case {
    int64_t start, stride, row, rows, size;
    bool fits;
    const char* what;
  };
  const int64_t s = 3840;  // 1280 x 720 RGB24
  const Case cases[] = {
      {s * 719, -s, 3840, 720, s * 720, true, "bottom-up, exactly the image"},
      {s * 719, -s, 3840, 720, s * 720 - 1, false, "one byte short"},
      {0, s, 3840, 720, s * 720, true, "top-down"},
      {0, s, 3841, 720, s * 720 * 2, false, "rows wider than the stride"},
      {0, s, 3840, 0, s, false, "no rows"},
      {0, s, 3840, 65'537, int64_t{1} << 40, false, "too many rows"},
      {0, s, 0, 1, s, false, "empty rows"},
      {-1, s, 3840, 1, s, false, "negative start"},
      {s + 1, s, 3840, 1, s, false, "start past the end"},
      {0, -s, 3840, 2, s * 2, false, "bottom-up from the top row"},
      {0, 1, 1, 1, (int64_t{1} << 40) + 1, false, "buffer beyond 2^40"},
      {0, int64_t{1} << 31, 1, 1, 16, false, "stride beyond 32 bits"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaneFitsBuffer(c.start, c.stride, c.row, c.rows, c.size), c.fits) << c.what;
}

TEST(Rgb24, RowsTurnBottomUpAlphaDroppedPaddingUntouched) {
  // Widths around the 16-pixel groups and 4-pixel steps, with row padding.
  for (uint32_t w : {1u, 3u, 4u, 15u, 16u, 17u, 37u, 1280u}) {
    const uint32_t h = 3;
    std::vector<uint8_t> src(size_t{w} * 4 * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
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
