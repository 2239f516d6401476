/*
 * Checks the pixel operations on small inputs whose results can be worked out by hand. Some
 * pictures encode a pixel's position in its value, so a wrong offset shows up as a wrong number.
 * Others hold exactly the bytes needed, or one fewer, to pin down the size rules. Destinations
 * prefilled with 0xEE show that refused calls write nothing and that row padding survives.
 */
#include "pixel-fast/pixel.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vantora::pixel_fast {
namespace {

TEST(FullRangeTables, MatchTheLimitedRangeExpansion) {
  struct Case {
    int v, luma, chroma;
  };
  // The values lie at and around the range ends. Luma steps from 6 at 22 to 8 at 23 because of
  // truncation, and chroma 16 gives 1 rather than 0.
  for (const Case& c : {Case{0, 0, 0}, Case{15, 0, 0}, Case{16, 0, 1}, Case{17, 1, 2}, Case{22, 6, 8},
                        Case{23, 8, 9}, Case{128, 130, 128}, Case{235, 255, 249}, Case{240, 255, 255},
                        Case{255, 255, 255}}) {
    EXPECT_EQ(LUMA_FULL_RANGE[c.v], c.luma) << c.v;
    EXPECT_EQ(CHROMA_FULL_RANGE[c.v], c.chroma) << c.v;
  }
}

// Only red varies; the fixed 10, 20 and 255 must come back unchanged, so mixed-up channels would
// show.
Bytes pixels_of(std::initializer_list<uint8_t> red_values) {
  Bytes out;
  for (uint8_t r : red_values) out.insert(out.end(), {r, 10, 20, 255});
  return out;
}

TEST(Downscale2x2, MeansEachBlockRoundingHalfUp) {
  struct Case {
    std::initializer_list<uint8_t> reds;  // top-left, top-right, bottom-left, bottom-right
    uint8_t mean;
  };
  // Sums of 1, 2 and 3 fall below, on and above the half; the sum 1019 checks that the top value
  // reaches 255 without wrapping.
  for (const Case& c : {Case{{0, 0, 0, 1}, 0}, Case{{1, 1, 0, 0}, 1}, Case{{1, 1, 1, 0}, 1},
                        Case{{255, 255, 255, 254}, 255}, Case{{0, 1, 1, 1}, 1}}) {
    Bytes px = pixels_of(c.reds);
    // Rows are the first two and the last two pixels.
    Picture p = downscale_2x2_rgba(px, 8, 2, 2);
    ASSERT_EQ(p.width, 1u);
    ASSERT_EQ(p.height, 1u);
    EXPECT_EQ(p.bytes, (Bytes{c.mean, 10, 20, 255}));
  }
}

TEST(Downscale2x2, DropsTheOddColumnAndRowAndHonoursTheStride) {
  // 3x3 with 4 bytes of padding per row; only the top-left 2x2 block counts.
  const size_t stride = 16;
  // Padding and dropped pixels hold 200, so reading any of them would raise the mean above 6.
  Bytes px(stride * 3, 200);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) std::fill_n(px.begin() + y * stride + x * 4, 4, uint8_t(4 * (y * 2 + x)));
  Picture p = downscale_2x2_rgba(px, stride, 3, 3);
  ASSERT_EQ(p.width, 1u);
  ASSERT_EQ(p.height, 1u);
  EXPECT_EQ(p.bytes, (Bytes{6, 6, 6, 6}));  // (0+4+8+12+2)/4
}

TEST(Downscale2x2, RefusesWhatDoesNotFit) {
  Bytes px(64, 1);
  struct Case {
    size_t len, stride;
    uint32_t w, h;
  };
  // In order: height 1, width 1, a stride under the 8 bytes of a row, and 15 bytes where 16 are
  // needed.
  for (const Case& c : {Case{64, 8, 2, 1}, Case{64, 4, 1, 2}, Case{64, 7, 2, 2}, Case{15, 8, 2, 2}}) {
    Picture p = downscale_2x2_rgba(std::span(px).first(c.len), c.stride, c.w, c.h);
    EXPECT_EQ(p.width, 0u);
    EXPECT_EQ(p.height, 0u);
    EXPECT_TRUE(p.bytes.empty());
  }
  // Exactly stride*(even height-1) + 8*(w/2) bytes are enough.
  EXPECT_EQ(downscale_2x2_rgba(std::span(px).first(16), 8, 2, 2).width, 1u);
}

Bytes numbered_rgb(uint32_t w, uint32_t h) {
  Bytes px(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 3];
      // x is split over red and green because widths here exceed 255; blue holds the row modulo
      // 256.
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(x >> 8);
      p[2] = static_cast<uint8_t>(y);
    }
  return px;
}

TEST(ResizeNearest, TakesEveryOtherPixelWhenHalving) {
  Bytes px = numbered_rgb(640, 480);
  Picture p = resize_nearest_rgb24(px, 640, 480, 320);
  ASSERT_EQ(p.width, 320u);
  ASSERT_EQ(p.height, 240u);
  for (uint32_t y : {0u, 1u, 239u})
    for (uint32_t x : {0u, 1u, 200u, 319u}) {
      const uint8_t* q = &p.bytes[(size_t{y} * 320 + x) * 3];
      // Output column 319 comes from source column 638, stored as 126 in red and 2 in green.
      EXPECT_EQ(q[0] | (q[1] << 8), static_cast<int>((2 * x) & 0xffff));
      // Both sides wrap alike: row 239 reads row 478, stored as 222.
      EXPECT_EQ(q[2], static_cast<uint8_t>(2 * y));
    }
}

TEST(ResizeNearest, KeepsOneRowNeverEnlargesAndLeavesMissingPixelsBlack) {
  // 1 * 320 / 640 rounds to 0, so this passes through the minimum of one row.
  Picture row = resize_nearest_rgb24(numbered_rgb(640, 1), 640, 1, 320);
  EXPECT_EQ(row.width, 320u);
  EXPECT_EQ(row.height, 1u);

  Bytes small = numbered_rgb(320, 240);
  Picture same = resize_nearest_rgb24(small, 320, 240, 640);
  EXPECT_EQ(same.width, 320u);
  EXPECT_EQ(same.height, 240u);
  EXPECT_EQ(same.bytes, small);

  // Only the first row is there: every later output row stays black.
  Bytes first_row(4 * 3, 77);
  // Output row 1 samples source row 2, which starts at byte 24, past the 12 bytes given.
  Picture short_input = resize_nearest_rgb24(first_row, 4, 4, 2);
  ASSERT_EQ(short_input.bytes.size(), 2u * 2 * 3);
  EXPECT_EQ(short_input.bytes, (Bytes{77, 77, 77, 77, 77, 77, 0, 0, 0, 0, 0, 0}));
}

TEST(YuyvUnpack, ExpandsEachPairToFullRange) {
  Bytes px = {16, 128, 235, 128};
  // Limited-range black and white reach 0 and 255, while neutral chroma stays 128.
  EXPECT_EQ(yuyv_to_ycbcr(px, 4, 2, 1), (Bytes{0, 128, 128, 255, 128, 128}));

  // Odd width: the last pixel of every row stays zero; the stride skips padding.
  Bytes padded = {16, 240, 235, 16, 99, 99, 99, 99,  //
                  128, 128, 128, 128, 99, 99, 99, 99};
  // Chroma 240 and 16 become 255 and 1. A 99 from the padding would appear as a nonzero third
  // pixel or a wrong second row.
  EXPECT_EQ(yuyv_to_ycbcr(padded, 8, 3, 2),
            (Bytes{0, 255, 1, 255, 255, 1, 0, 0, 0,  //
                   130, 128, 128, 130, 128, 128, 0, 0, 0}));
}

TEST(YuyvUnpack, ShortFramesComeOutBlackInsteadOfBeingReadPastTheEnd) {
  Bytes px(2 * 4 * 2 - 1, 200);  // 4x2 needs 16 bytes
  EXPECT_EQ(yuyv_to_ycbcr(px, 8, 4, 2), Bytes(4 * 2 * 3, 0));
  EXPECT_EQ(yuyv_to_ycbcr(Bytes(64, 200), 7, 4, 2), Bytes(4 * 2 * 3, 0));  // stride under 2*width
  // Half size reads just row 0 here, so 8 bytes would do and 7 are one short.
  EXPECT_EQ(yuyv_to_ycbcr_half(std::span(px).first(7), 8, 4, 2).bytes, Bytes(2 * 1 * 3, 0));
  EXPECT_EQ(yuyv_to_ycbcr_half(Bytes(64, 200), 7, 4, 4).bytes, Bytes(2 * 2 * 3, 0));
}

TEST(YuyvUnpack, HalfSizeSamplesTheFirstLumaOfEvenRows) {
  // 4x2: two pairs per row; the second row and each Y1 are skipped.
  Bytes px = {23, 17, 99, 240, 128, 16, 99, 128,  //
              1, 1, 1, 1, 1, 1, 1, 1};
  Picture p = yuyv_to_ycbcr_half(px, 8, 4, 2);
  ASSERT_EQ(p.width, 2u);
  ASSERT_EQ(p.height, 1u);
  // The first group turns 23, 17, 240 into 8, 2, 255; the second turns 128, 16, 128 into 130, 1,
  // 128.
  EXPECT_EQ(p.bytes, (Bytes{8, 2, 255, 130, 1, 128}));
}

TEST(RgbaRowsToBgra, SwapsRedAndBlueAndLeavesRowPaddingAlone) {
  Bytes src = {1, 2, 3, 4, 5, 6, 7, 8,  //
               9, 10, 11, 12, 13, 14, 15, 16};
  Bytes dst(2 * 12, 0xEE);
  // Rows are 8 bytes at stride 12, which leaves 4 padding bytes after each.
  ASSERT_TRUE(rgba_rows_to_bgra(src, 2, 2, dst, 12));
  EXPECT_EQ(dst, (Bytes{3, 2, 1, 4, 7, 6, 5, 8, 0xEE, 0xEE, 0xEE, 0xEE,  //
                        11, 10, 9, 12, 15, 14, 13, 16, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(RgbaRowsToBgra, RefusesWithoutWritingAByte) {
  Bytes src(2 * 2 * 4, 9);
  struct Case {
    uint32_t w, h;
    size_t src_len, dst_len, stride;
  };
  // One broken rule per case: stride under 8, zero width, zero height, source one byte short,
  // destination under the 16 bytes of pixels, and 19 bytes where 8 + 12 = 20 are needed.
  for (const Case& c : {Case{2, 2, 16, 64, 7}, Case{0, 2, 16, 64, 8}, Case{2, 0, 16, 64, 8},
                        Case{2, 2, 15, 64, 8}, Case{2, 2, 16, 15, 8}, Case{2, 2, 16, 19, 12}}) {
    Bytes dst(64, 0xEE);
    EXPECT_FALSE(rgba_rows_to_bgra(std::span(src).first(c.src_len), c.w, c.h, std::span(dst).first(c.dst_len),
                                   c.stride));
    EXPECT_EQ(dst, Bytes(64, 0xEE));
  }
  // width*4 + stride*(height-1) is exactly enough.
  Bytes dst(20, 0);
  EXPECT_TRUE(rgba_rows_to_bgra(src, 2, 2, dst, 12));
}

// Reference values of BT.601 limited range: black, white and the primaries.
TEST(RgbaToYuv, GivesTheLimitedRangeValuesOfKnownColours) {
  struct Case {
    uint8_t r, g, b, y, u, v;
  };
  // Red's luma is ((66 * 255 + 128) >> 8) + 16 = 82. Four equal pixels leave the mean colour
  // unchanged, so both formats must give the same U and V.
  for (const Case& c : {Case{0, 0, 0, 16, 128, 128}, Case{255, 255, 255, 235, 128, 128},
                        Case{255, 0, 0, 82, 90, 240}, Case{0, 255, 0, 144, 54, 34}, Case{0, 0, 255, 41, 240, 110}}) {
    Bytes rgba;
    for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), {c.r, c.g, c.b, 255});
    // Exactly enough: a 4-byte row, 3 bytes of padding, and a last row without any.
    Bytes yuyv(2 * 4 + 3, 0xEE);
    ASSERT_TRUE(rgba_rows_to_yuyv(rgba, 2, 2, yuyv, 4 + 3));
    EXPECT_EQ(Bytes(yuyv.begin(), yuyv.begin() + 4), (Bytes{c.y, c.u, c.y, c.v})) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(yuyv[4], 0xEE) << "row padding is left alone";
    Bytes i420(6, 0);
    ASSERT_TRUE(rgba_to_i420(rgba, 2, 2, i420));
    EXPECT_EQ(i420, (Bytes{c.y, c.y, c.y, c.y, c.u, c.v}));
  }
}

TEST(RgbaToYuv, AveragesChromaOverThePairOrBlockAndRefusesOddSizes) {
  // Red beside blue: luma per pixel, chroma of the mean colour.
  Bytes rgba = {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255};
  Bytes yuyv(8);
  ASSERT_TRUE(rgba_rows_to_yuyv(rgba, 2, 2, yuyv, 4));
  // The sums are 255 red and 255 blue: (74 * 255 + 256) >> 9 = 37 gives U 165, and (94 * 255 +
  // 256) >> 9 = 47 gives V 175.
  EXPECT_EQ(Bytes(yuyv.begin(), yuyv.begin() + 4), (Bytes{82, 165, 41, 175}));
  Bytes i420(6);
  ASSERT_TRUE(rgba_to_i420(rgba, 2, 2, i420));
  // The block doubles both the sums and the divisor, so the chroma equals that of the pair.
  EXPECT_EQ(i420, (Bytes{82, 41, 82, 41, 165, 175}));
  Bytes untouched(64, 0xEE);
  // In order: odd width, 7 of 8 bytes, odd height, 5 of 6 bytes. The calls share one buffer,
  // compared once at the end.
  EXPECT_FALSE(rgba_rows_to_yuyv(Bytes(12, 1), 3, 1, untouched, 6));
  EXPECT_FALSE(rgba_rows_to_yuyv(rgba, 2, 2, std::span(untouched).first(7), 4));
  EXPECT_FALSE(rgba_to_i420(Bytes(24, 1), 2, 3, untouched));
  EXPECT_FALSE(rgba_to_i420(rgba, 2, 2, std::span(untouched).first(5)));
  EXPECT_EQ(untouched, Bytes(64, 0xEE));
}

}  // namespace
}  // namespace vantora::pixel_fast
