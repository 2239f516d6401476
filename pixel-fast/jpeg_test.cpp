/*
 * Encodes small made-up pictures and reads them back through TurboJPEG to check size, subsampling
 * and colour. Flat pictures from filled() survive lossy compression almost unchanged, so one pixel
 * compared within 3 levels is enough. The last test uses noise instead, to force output larger
 * than the first buffer.
 */
#include "pixel-fast/jpeg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

namespace vantora::pixel_fast {
namespace {

// rgb stays empty unless both header and pixels decode, which expect_near_rgb() reports as a
// failure.
struct Decoded {
  int width = 0, height = 0, subsampling = -1;
  std::vector<uint8_t> rgb;
};

// Read back with the other interface of the same library.
Decoded decode(const std::vector<uint8_t>& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int colorspace = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &d.subsampling, &colorspace) == 0) {
    d.rgb.resize(size_t(d.width) * d.height * 3);
    // The 0 after the width is the pitch and means tightly packed rows, as the buffer was sized.
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0)
      d.rgb.clear();
  }
  tjDestroy(h);
  return d;
}

std::vector<uint8_t> filled(size_t pixels, std::initializer_list<uint8_t> pixel) {
  std::vector<uint8_t> out;
  out.reserve(pixels * pixel.size());
  for (size_t i = 0; i < pixels; ++i) out.insert(out.end(), pixel);
  return out;
}

void expect_near_rgb(const Decoded& d, int r, int g, int b) {
  ASSERT_FALSE(d.rgb.empty());
  // Dividing by 6 and multiplying by 3 lands on a red byte: 64x32 has 6144 bytes, giving offset
  // 3072, the start of row 16.
  const uint8_t* p = &d.rgb[(d.rgb.size() / 6) * 3];  // a pixel in the middle
  EXPECT_NEAR(p[0], r, 3);
  EXPECT_NEAR(p[1], g, 3);
  EXPECT_NEAR(p[2], b, 3);
}

TEST(EncodeRgbaJpeg, RefusesZeroSizesAndShortPixels) {
  auto px = filled(16 * 8, {1, 2, 3, 4});
  EXPECT_FALSE(encode_rgba_jpeg(px, 0, 8, false, 70));
  EXPECT_FALSE(encode_rgba_jpeg(px, 16, 0, false, 70));
  // 511 bytes where 16 * 8 * 4 = 512 are needed.
  EXPECT_FALSE(encode_rgba_jpeg(std::span(px).first(px.size() - 1), 16, 8, false, 70));
  auto jpeg = encode_rgba_jpeg(px, 16, 8, false, 70);
  ASSERT_TRUE(jpeg);
  ASSERT_GE(jpeg->size(), 2u);
  // FF D8 is the marker that opens a JPEG.
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
}

TEST(EncodeRgbaJpeg, ReadsTheChannelOrderAndSubsamplesBelowQuality90) {
  struct Case {
    bool bgra;
    uint8_t quality;
    int subsampling;
  };
  // 89 and 90 sit on either side of the subsampling threshold.
  for (const Case& c : {Case{false, 70, TJSAMP_420}, Case{true, 89, TJSAMP_420}, Case{false, 90, TJSAMP_444},
                        Case{true, 100, TJSAMP_444}}) {
    auto px = filled(64 * 32, {250, 20, 5, 0});  // alpha 0 is ignored
    auto jpeg = encode_rgba_jpeg(px, 64, 32, c.bgra, c.quality);
    ASSERT_TRUE(jpeg);
    Decoded d = decode(*jpeg);
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 32);
    EXPECT_EQ(d.subsampling, c.subsampling) << int(c.quality);
    // The bytes are the same, so reading them as B,G,R makes 250 the blue value.
    if (c.bgra) expect_near_rgb(d, 5, 20, 250);
    else expect_near_rgb(d, 250, 20, 5);
  }
}

TEST(EncodeRgb24Jpeg, TakesFullRangeYCbCrWithoutConverting) {
  // Full-range BT.601 YCbCr of pure red, as the camera's unpacked YUYV gives it.
  auto ycc = filled(32 * 16, {76, 85, 255});
  auto jpeg = encode_rgb24_jpeg(ycc, 32, 16, ThreeByteLayout::YCbCr, 75);
  ASSERT_TRUE(jpeg);
  Decoded d = decode(*jpeg);
  EXPECT_EQ(d.subsampling, TJSAMP_420);
  // Red is 76 + 1.402 * (255 - 128), about 254. Had the bytes been taken for RGB, the result would
  // be near 76, 85, 255.
  expect_near_rgb(d, 254, 0, 0);

  auto rgb = filled(32 * 16, {10, 200, 30});
  auto plain = encode_rgb24_jpeg(rgb, 32, 16, ThreeByteLayout::Rgb, 75);
  ASSERT_TRUE(plain);
  expect_near_rgb(decode(*plain), 10, 200, 30);
  EXPECT_FALSE(encode_rgb24_jpeg(std::span(rgb).first(rgb.size() - 1), 32, 16, ThreeByteLayout::Rgb, 75));
}

TEST(EncodeRgbaJpeg, GrowsPastTheStartingCapacity) {
  // Noise at quality 100 does not fit in 256 KiB.
  std::vector<uint8_t> px(512 * 512 * 4);
  uint32_t s = 1;
  // A fixed seed gives the same noise on each run; unsigned arithmetic wraps by definition.
  for (auto& b : px) b = static_cast<uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
  auto jpeg = encode_rgba_jpeg(px, 512, 512, false, 100);
  ASSERT_TRUE(jpeg);
  EXPECT_GT(jpeg->size(), JPEG_START_CAPACITY);
  EXPECT_EQ(decode(*jpeg).width, 512);
  // D9 ends the closing marker, so the spare capacity was trimmed.
  EXPECT_EQ(jpeg->back(), 0xD9);
}

}  // namespace
}  // namespace vantora::pixel_fast
