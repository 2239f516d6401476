/*
 * Checks the pictures RenderFrame delivers against a separate decode of the placeholder, the text
 * card's layout, injected failures and a shared frame that ages. Each test first sets up an
 * AreaFixture, then gives a generator a size and reads pixels back through the locked record. The
 * fixture's virtual clock lets a frame grow old without real waiting. The fault knobs are shared
 * by the whole process, so a test that sets one must leave it spent or cleared.
 */
#include "camera/common/frame_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "camera/common/test_support.h"

namespace vantora::camera {
namespace {

using testing::AreaFixture;
using testing::CARD_BACKGROUND;
using testing::Rgb;

// The placeholder as it is kept in the tree, decoded on its own.
struct Picture {
  int w = 0, h = 0;
  // R,G,B triples in rows without padding, so pixel (x, y) starts at (y * w + x) * 3.
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const {
    const uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

// Stays 0 x 0 if the file does not decode or the module lacks the resource, so the tests fail in
// either case.
Picture decoded_placeholder() {
  Picture pic;
  auto bytes = ThisModuleHandle()->find(RT_RCDATA, PLACEHOLDER_RESOURCE_ID);
  std::string path = std::string(VANTORA_SOURCE_DIR) + "/camera/common/placeholder/placeholder.png";
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && !bytes.empty()) {
    pic.w = cairo_image_surface_get_width(s);
    pic.h = cairo_image_surface_get_height(s);
    const uint8_t* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < pic.h; ++y)
      for (int x = 0; x < pic.w; ++x) {
        const uint8_t* p = d + size_t(y) * stride + size_t(x) * 4;
        // Cairo's 32-bit pixels are native-endian words, with blue first in memory on
        // little-endian machines; the order is turned round here.
        pic.rgb.insert(pic.rgb.end(), {p[2], p[1], p[0]});
      }
  }
  cairo_surface_destroy(s);
  return pic;
}

// Mean difference between the rendered picture and the placeholder sampled
// (area average) as if scaled to scaled_w x scaled_h and drawn from
// (left + shift, 0).
double mean_difference(const RenderedFrame& f, uint32_t out_w, uint32_t out_h, const Picture& pic, int scaled_w,
                       int left, int shift) {
  // Source pixels per output pixel: a 1920-wide picture scaled to 853 gives about 2.25, and each
  // output pixel is compared with the mean of the source block it covers.
  const double sx = double(pic.w) / scaled_w, sy = double(pic.h) / out_h;
  double total = 0;
  size_t n = 0;
  for (uint32_t y = 2; y + 2 < out_h; y += 3) {
    // The margin of two matches the shifts of 2 used below: with x from 2 to out_w - 3, a shifted
    // sample still falls inside the picture, so both sides are judged on the same pixels.
    for (uint32_t x = 2; x + 2 < out_w; x += 3) {
      const double u0 = (int(x) - left - shift) * sx, v0 = y * sy;
      int sum[3] = {0, 0, 0}, count = 0;
      for (int v = int(v0); v < int(std::ceil(v0 + sy)) && v < pic.h; ++v)
        for (int u = int(u0); u < int(std::ceil(u0 + sx)) && u < pic.w; ++u) {
          if (u < 0) continue;
          Rgb c = pic.at(u, v);
          for (int k = 0; k < 3; ++k) sum[k] += c[k];
          ++count;
        }
      if (count == 0) continue;
      Rgb got = testing::pixel(f, x, y);
      for (int k = 0; k < 3; ++k) total += std::abs(double(got[k]) - double(sum[k]) / count);
      n += 3;
    }
  }
  // With nothing sampled, as for a picture that did not decode, the result is huge, so the upper
  // limit in the test fails instead of passing on 0.
  return n ? total / n : 1e9;
}

Rgb render_at(FrameGenerator& gen, uint32_t x, uint32_t y) {
  RenderedFrame f;
  EXPECT_EQ(gen.RenderFrame(f), com::S_OK);
  // The pixel is copied out before `f` ends and releases its lock. A failed render has null data
  // and yields a default Rgb.
  return f.data ? testing::pixel(f, x, y) : Rgb{};
}

TEST(FrameGeneratorPlaceholder, FullSizeIsThePictureItself) {
  AreaFixture area;
  const Picture pic = decoded_placeholder();
  ASSERT_EQ(pic.w, 1920);
  ASSERT_EQ(pic.h, 1080);
  FrameGenerator gen(FrameAreaAccess::OpenLocalReadOnly);
  gen.width = 1920;
  gen.height = 1080;
  RenderedFrame f;
  ASSERT_EQ(gen.RenderFrame(f), com::S_OK);
  ASSERT_TRUE(gen.has_placeholder());
  EXPECT_EQ(f.stride, 1920u * 4);
  EXPECT_EQ(f.size, 1920u * 4 * 1080);
  // At scale 1 and offset 0 there is nothing to interpolate, so the match must be exact. Counting
  // gives one failure message instead of up to two million.
  int differing = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) differing += testing::pixel(f, x, y) != pic.at(x, y);
  EXPECT_EQ(differing, 0);
}

TEST(FrameGeneratorPlaceholder, ScaledToCoverAndCentred) {
  AreaFixture area;
  const Picture pic = decoded_placeholder();
  struct Case {
    uint32_t w, h;
    RectF rect;
  };
  // 1280 x 720 has the picture's own shape and no overhang. For 640 x 480 the larger scale is 480
  // / 1080 = 0.444, which gives 853 x 480; floor(-106.5) = -107 is the left edge and 746 the
  // right.
  for (Case c : {Case{1280, 720, {0, 0, 1280, 720}}, Case{640, 480, {-107, 0, 746, 480}}}) {
    FrameGenerator gen(FrameAreaAccess::OpenLocalReadOnly);
    gen.width = c.w;
    gen.height = c.h;
    RenderedFrame f;
    ASSERT_EQ(gen.RenderFrame(f), com::S_OK);
    ASSERT_TRUE(gen.has_placeholder());
    const RectF r = gen.placeholder_rect();
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right, c.rect.right);
    EXPECT_EQ(r.bottom, c.rect.bottom);
    // What is drawn is the picture at that place: one column off fits worse.
    const int scaled_w = int(r.right - r.left), left = int(r.left);
    const double here = mean_difference(f, c.w, c.h, pic, scaled_w, left, 0);
    // The limit leaves room for the difference between cairo's best filter and the plain area
    // average computed here.
    EXPECT_LT(here, 1.5) << c.w;
    EXPECT_LT(here, mean_difference(f, c.w, c.h, pic, scaled_w, left, -2)) << c.w;
    EXPECT_LT(here, mean_difference(f, c.w, c.h, pic, scaled_w, left, 2)) << c.w;
  }
}

// Rows holding anything but the card's background.
std::vector<bool> inked_rows(const RenderedFrame& f, uint32_t w, uint32_t h) {
  std::vector<bool> rows(h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (testing::pixel(f, x, y) != CARD_BACKGROUND) {
        rows[y] = true;
        break;
      }
  return rows;
}

TEST(FrameGeneratorCard, WithoutThePlaceholderTheTwoLinesSitInTheirBoxes) {
  AreaFixture area;
  struct Case {
    uint32_t w, h;
  };
  for (Case c : {Case{1920, 1080}, Case{1280, 720}}) {
    // With no resources there is no placeholder, and no frame is written, so RenderFrame is left
    // with the card.
    FrameGenerator gen(FrameAreaAccess::OpenLocalReadOnly, testing::no_resources());
    gen.width = c.w;
    gen.height = c.h;
    RenderedFrame f;
    ASSERT_EQ(gen.RenderFrame(f), com::S_OK);
    EXPECT_FALSE(gen.has_placeholder());
    EXPECT_EQ(testing::pixel(f, 0, 0), CARD_BACKGROUND);
    EXPECT_EQ(testing::pixel(f, c.w - 1, c.h - 1), CARD_BACKGROUND);
    const double s = c.h / 1080.0;
    const auto rows = inked_rows(f, c.w, c.h);
    int title = 0, hint = 0, outside = 0;
    for (uint32_t y = 0; y < c.h; ++y) {
      if (!rows[y]) continue;
      // The same boxes as in RenderFrame, for 1080 rows: 540 - 100 to 540 for the title, 540 + 10
      // to 540 + 80 for the hint. Ink in the gap between them counts as outside.
      if (y >= 440 * s && y <= 540 * s) ++title;
      else if (y >= 550 * s && y <= 620 * s) ++hint;
      else ++outside;
    }
    // At 720 rows more than 13.3 title rows and 6.7 hint rows need ink, so missing or tiny text
    // fails.
    EXPECT_GT(title, 20 * s) << c.h;
    EXPECT_GT(hint, 10 * s) << c.h;
    EXPECT_EQ(outside, 0) << c.h;
  }
}

TEST(FrameGeneratorFailures, WidthZeroAndInitialisation) {
  AreaFixture area;
  FrameGenerator gen(FrameAreaAccess::OpenLocalReadOnly);
  RenderedFrame f;
  EXPECT_EQ(gen.RenderFrame(f), com::E_UNEXPECTED);
  EXPECT_FALSE(gen.has_render_target()) << "nothing drawn for width 0";
  gen.width = 64;
  gen.height = 36;
  com::fault_knobs().renderer_init_fails = true;
  // EXPECT rather than ASSERT, so a mismatch still reaches the line that clears the knob.
  EXPECT_EQ(gen.RenderFrame(f), com::E_FAIL);
  com::fault_knobs().renderer_init_fails = false;
  EXPECT_EQ(gen.RenderFrame(f), com::S_OK) << "tried again on the next render";
}

TEST(FrameGeneratorFailures, AFailedEndDrawStartsAfreshAndCopiesAgain) {
  AreaFixture area;
  area.make_area();
  FrameGenerator gen(FrameAreaAccess::OpenLocalReadOnly);
  gen.width = 64;
  gen.height = 36;
  ASSERT_TRUE(area.write(64, 36, {200, 10, 20}));
  EXPECT_EQ(render_at(gen, 5, 5), (Rgb{200, 10, 20}));
  // The area's pixels change after the first render, so the green expected at the end can come
  // only from a new copy; a kept bitmap would still show red.
  area.poke_pixels(64, 36, {10, 200, 30});
  // One failure only: the render after it succeeds without the knob being reset.
  com::fault_knobs().end_draw_failures = 1;
  RenderedFrame f;
  EXPECT_EQ(gen.RenderFrame(f), com::E_FAIL);
  // RenderFrame cleared the record on entry and returned before taking a lock.
  EXPECT_EQ(f.data, nullptr);
  EXPECT_FALSE(gen.has_render_target());
  EXPECT_EQ(render_at(gen, 5, 5), (Rgb{10, 200, 30})) << "new objects, the current frame copied again";
}

TEST(FrameGeneratorFrames, AFreshFrameCoversThePlaceholderUntilItAges) {
  AreaFixture area;
  area.make_area();
  FrameGenerator gen(FrameAreaAccess::OpenLocalReadOnly);
  gen.width = 1280;
  gen.height = 720;
  // Taken before any frame is written, as the reference for the last check.
  const Rgb placeholder_corner = render_at(gen, 0, 0);
  ASSERT_TRUE(area.write(1920, 1080, {1, 2, 3}));
  area.system().advance_100ns(1000 * 10'000);  // the reader's next open attempt
  // Written again after the clock has moved, so that the 2001 ms below count from this write.
  ASSERT_TRUE(area.write(1920, 1080, {1, 2, 3}));
  EXPECT_EQ(render_at(gen, 640, 360), (Rgb{1, 2, 3}));
  // 10'000 units make a millisecond, so this is 2.001 s of virtual time, after which the frame is
  // too old and the placeholder returns.
  area.system().advance_100ns(2001 * 10'000);
  EXPECT_EQ(render_at(gen, 0, 0), placeholder_corner);
}

}  // namespace
}  // namespace vantora::camera
