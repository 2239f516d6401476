#include "app/studio/cards/raster.h"

#include <gtest/gtest.h>

#include "app/studio/cards/markup.h"
#include "app/studio/cards/test_png.h"

namespace vantora::studio {
namespace {

using studio::testing::Pixel;
using studio::testing::Png;

TEST(RasterizeSvg, ErrorsAreTheRenderersTexts) {
  auto bad = rasterize_svg("<svg><rect", 10, 10);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(fmt_app_error(bad.error()).starts_with("svg parse: ")) << fmt_app_error(bad.error());
  EXPECT_TRUE(fmt_app_error(rasterize_svg("<html/>", 10, 10).error()).starts_with("svg parse: "));
  EXPECT_EQ(fmt_app_error(rasterize_svg("<svg/>", 0, 10).error()), "pixmap alloc failed");
  EXPECT_EQ(fmt_app_error(rasterize_svg("<svg/>", 100000, 100000).error()), "pixmap alloc failed");
}

TEST(RasterizeSvg, ShapesGradientsAndOpacity) {
  const std::string svg =
      R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">)~"
      R"~(<defs><linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#ff0000"/>)~"
      R"~(<stop offset="1" stop-color="#0000ff"/></linearGradient></defs>)~"
      R"~(<rect width="100" height="50" fill="url(#bg)"/>)~"
      R"~(<rect x="10" y="60" width="30" height="30" rx="15" fill="#00ff00"/>)~"
      R"~(<circle cx="75" cy="75" r="10" fill="#ffffff" fill-opacity="0.5"/></svg>)~";
  auto png = rasterize_svg(svg, 100, 100);
  ASSERT_TRUE(png) << fmt_app_error(png.error());
  Png p(*png);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.width(), 100);
  EXPECT_EQ(p.height(), 100);
  EXPECT_GT(p.at(1, 1).r, 240);   // gradient start
  EXPECT_GT(p.at(98, 48).b, 120);  // towards its end
  EXPECT_EQ(p.at(25, 75).g, 255);  // inside the rounded square
  EXPECT_EQ(p.at(11, 61).a, 0);    // its rounded corner stays clear
  EXPECT_NEAR(p.at(75, 75).a, 128, 2);  // half-opaque white
  EXPECT_EQ(p.at(50, 95).a, 0);    // transparent canvas
}

// Cards are 8-bit RGBA PNGs, an opaque one too (cairo's own writer makes
// those RGB), with their pixels unchanged.
TEST(RasterizeSvg, EveryCardIsAnEightBitRgbaPng) {
  const std::string svg =
      R"~(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2" viewBox="0 0 4 2">)~"
      R"~(<rect width="4" height="2" fill="#336699"/><rect width="2" height="2" fill="#ff8000"/></svg>)~";
  auto png = rasterize_svg(svg, 4, 2);
  ASSERT_TRUE(png) << fmt_app_error(png.error());
  ASSERT_GT(png->size(), 26u);
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(static_cast<int>(static_cast<unsigned char>((*png)[24])), 8) << "bit depth";
  EXPECT_EQ(static_cast<int>(static_cast<unsigned char>((*png)[25])), 6) << "colour type RGBA";
  Png p(*png);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.at(0, 0).r, 0xff);
  EXPECT_EQ(p.at(0, 0).g, 0x80);
  EXPECT_EQ(p.at(3, 1).b, 0x99);
  EXPECT_EQ(p.at(3, 1).a, 255);
}

TEST(RasterizeSvg, OnlyTheEmbeddedFacesDraw) {
  auto text = [](std::string_view family) {
    return std::string(R"~(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="60" viewBox="0 0 300 60">)~"
                       R"~(<text x="10" y="45" font-family=")~") +
           std::string(family) + R"~(" font-size="40" fill="#000000">Grace é</text></svg>)~";
  };
  const auto inter = rasterize_svg(text("Inter"), 300, 60);
  const auto installed = rasterize_svg(text("DejaVu Sans"), 300, 60);  // on this machine, never seen
  const auto lora = rasterize_svg(text("Lora, Georgia, serif"), 300, 60);
  ASSERT_TRUE(inter && installed && lora);
  EXPECT_EQ(*inter, *installed);
  EXPECT_NE(*inter, *lora);
  Png p(*inter);
  EXPECT_EQ(p.ink_runs(0, 300, 0, 60, {0, 0, 0, 255}), 1);
  EXPECT_EQ(select_face(FAMILY_STRONG, 700, false), FontRole::SansStrong);
  EXPECT_EQ(select_face(FAMILY_STRONG, 400, false), FontRole::SansStrong);
  EXPECT_EQ(select_face(FAMILY_SANS, 400, false), FontRole::Sans);
  EXPECT_EQ(select_face(FAMILY_SERIF, 400, true), FontRole::SerifItalic);
  EXPECT_EQ(select_face(FAMILY_DISPLAY, 400, false), FontRole::Display);
}

// Characters outside the five faces draw in the fallback face rather than
// as nothing: Hebrew, and the Cyrillic and euro sign the faces now carry.
TEST(RasterizeSvg, CharactersOutsideTheFacesStillDraw) {
  for (const char* word : {"\u05e9\u05dc\u05d5\u05dd", "\u0416\u0438\u0437\u043d\u044c", "\u20ac"}) {
    const std::string svg = std::string(R"~(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="60" )~") +
                            R"~(viewBox="0 0 300 60"><text x="10" y="45" font-family="Inter" font-size="40" )~" +
                            R"~(fill="#000000">)~" + word + "</text></svg>";
    auto png = rasterize_svg(svg, 300, 60);
    ASSERT_TRUE(png) << fmt_app_error(png.error());
    Png p(*png);
    EXPECT_GE(p.ink_runs(0, 300, 0, 60, {0, 0, 0, 255}), 1) << word;
  }
}

TEST(Cards, PostAndVerseCardsDrawTheirParts) {
  auto post = post_card_svg("Key Takeaways", "Grace is a gift\n\nLove one another", "Grace Church", 0);
  ASSERT_TRUE(post) << fmt_app_error(post.error());
  Png p(*post);
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(p.width(), 1080);
  ASSERT_EQ(p.height(), 1080);
  EXPECT_EQ(p.at(5, 5).a, 255);  // the gradient covers the card
  const Pixel top_left = p.at(2, 2), bottom_right = p.at(1077, 1077);
  EXPECT_LT(top_left.r + top_left.g + top_left.b, bottom_right.r + bottom_right.g + bottom_right.b);
  // The accent pill (#818cf8) behind the label.
  EXPECT_TRUE(Png::close(p.at(85, 112), {0x81, 0x8c, 0xf8, 255}, 8));
  // Two body lines with a gap: two runs of near-white ink in the panel.
  EXPECT_EQ(p.ink_runs(125, 900, 200, 420, {0xee, 0xf0, 0xf5, 255}, 30), 2);
  EXPECT_EQ(p.ink_runs(125, 900, 290, 340, {0xee, 0xf0, 0xf5, 255}, 30), 0);

  auto verse = verse_card_svg("For God so loved the world", "John 3:16", "KJV", "Grace Church", "Pastor Ann", 1);
  ASSERT_TRUE(verse);
  Png v(*verse);
  ASSERT_EQ(v.width(), 1080);
  // One line of white verse text around its baseline 494.5.
  EXPECT_EQ(v.ink_runs(100, 980, 420, 520, {255, 255, 255, 255}, 20), 1);
  // The accent bar of Sunset Ember.
  EXPECT_TRUE(Png::close(v.at(100, 84), {0xfc, 0xd3, 0x4d, 255}, 8));
}

}  // namespace
}  // namespace vantora::studio
