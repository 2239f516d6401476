// The devotional page's markup, number for number, and the picture it makes.
#include "app/studio/documents/devotional_page.h"

#include <gtest/gtest.h>

#include "app/studio/cards/markup.h"
#include "app/studio/cards/test_png.h"

namespace vantora::studio {
namespace {

bool has(const std::string& markup, const std::string& piece) { return markup.find(piece) != std::string::npos; }

TEST(DevotionalPage, MarkupNumbersAndLines) {
  ChurchBranding b;
  b.church_name = "Grace Chapel";
  b.church_abbreviation = "GCC";
  const DevotionalFields f{"Friday", "June 6", "Walking in Light", "Ann"};
  const std::string plain = devotional_markup(f, "Hope.", b);
  EXPECT_TRUE(plain.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1240" height="1754" viewBox="0 0 1240 1754">)"
                                R"(<rect width="1240" height="1754" fill="#ffffff"/>)"));
  // Positions are millimetres times 1240 / 210 = 5.904762: the 20 mm margin gives 118.09524 and a
  // baseline 16 mm from the top gives 94.47619. Font sizes pass from points to millimetres first,
  // so 15 × 0.3528 × 5.904762 = 31.248.
  EXPECT_TRUE(has(plain, R"(<text x="118.09524" y="94.47619" font-family="'Inter SemiBold', Inter, sans-serif" font-size="31.248001" fill="#1b1b21">GCC</text>)"));
  EXPECT_TRUE(has(plain, R"(font-size="17.7072" letter-spacing="1.7714286" fill="#73738a">GRACE CHAPEL</text>)"));
  // The badge's right edge is fixed and its left edge follows the text: 909.39 + 212.51476 =
  // 1121.90476, which is 190 mm and also where the footer ends.
  EXPECT_TRUE(has(plain, R"(<rect x="909.39" y="59.04762" width="212.51476" height="53.142857")"));
  EXPECT_TRUE(has(plain, R"(<text x="1015.64734" y="94.47619" text-anchor="middle")"));
  EXPECT_TRUE(has(plain, R"(<text x="1121.9048" y="1689.9429" text-anchor="end" font-family="Inter, Arial, sans-serif" font-size="16.6656" fill="#73738a">Powered by Vantora</text></svg>)"));
  EXPECT_TRUE(has(plain, ">\u2014 Ann</text>"));
  EXPECT_FALSE(has(plain, "<image"));

  // These bytes are no PNG; the markup still carries them in base64, so this test needs no real
  // picture.
  b.logo_bytes = "any bytes";
  b.website = "grace.org";
  b.social_youtube = "yt/grace";
  const std::string logo = devotional_markup(f, "Hope.", b);
  // The logo gets a 13 mm box (76.7619 pixels), and the name then starts at 38 mm instead of 20 mm
  // to clear it.
  EXPECT_TRUE(has(logo, R"(<image x="118.09524" y="53.142857" width="76.7619" height="76.7619" preserveAspectRatio="xMidYMid meet" href="data:image/png;base64,YW55IGJ5dGVz"/>)"));
  EXPECT_TRUE(has(logo, R"(<text x="224.38095" y="94.47619")"));
  EXPECT_TRUE(has(logo, ">grace.org \u00B7 yt/grace</text>"));

  // A text far too long for one page is set at the smallest scale.
  const std::string lng = devotional_markup(f, std::string(30000, 'x'), b);
  const float s = 0.49999988f;
  EXPECT_TRUE(has(lng, "font-size=\"" + svg_number(28 * s * 0.3528f * 5.904762f) + "\" fill=\"#1b1b21\">Walking in Light"));
}

TEST(DevotionalPage, DrawsTheDayAccentBand) {
  auto png = devotional_svg({"Friday", "", "T", ""}, "Hope", ChurchBranding{});
  ASSERT_TRUE(png) << fmt_app_error(png.error());
  testing::Png p(*png);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.width(), 1240);
  EXPECT_EQ(p.height(), 1754);
  const Rgb strong = weekday_accent("Friday").strong;
  // Row 5 lies in the accent band at the top edge and row 1000 lies below the one short card, so
  // the second sample shows the bare white page.
  EXPECT_TRUE(testing::Png::close(p.at(600, 5), {strong.r, strong.g, strong.b, 255}, 3));
  EXPECT_TRUE(testing::Png::close(p.at(600, 1000), {255, 255, 255, 255}, 3));
}

}  // namespace
}  // namespace vantora::studio
