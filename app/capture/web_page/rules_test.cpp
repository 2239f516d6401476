/*
 * Checks the address, clamp, zoom, geometry, label and key rules against literal expected values.
 * Many cases sit in a local table that one loop walks, so a new case is one more row, and several
 * assertions print the input to tell which row failed. The tests share no state and need no
 * window.
 */
#include "app/capture/web_page/rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantora::web_page {
namespace {

// The normalised href() is compared, not the typed text: the no-break space and the em space are
// trimmed, the host is lowered, and "/a/../b" becomes "/b".
TEST(WebPageAddress, AcceptsWebPagesAndNamesWhatIsWrongWithTheRest) {
  struct Case {
    const char* input;
    const char* href_or_error;
    bool ok;
  } cases[] = {
      {" https://example.org/ ", "https://example.org/", true},
      {"\u00a0http://Example.ORG/a/../b?q=1\u2003", "http://example.org/b?q=1", true},
      {"https://x.invalid/", "https://x.invalid/", true},  // left to the navigation filter
      {"https://localhost/", "https://localhost/", true},
      {"ftp://example.org/", NOT_HTTP, false},
      {"file:///etc/passwd", NOT_HTTP, false},
      {"https://A.LOCALHOST./", NOT_SHOWABLE, false},
      {"http://app.localhost:8080/", NOT_SHOWABLE, false},
      {"not a url", NOT_A_WEB_ADDRESS, false},
      {"", NOT_A_WEB_ADDRESS, false},
  };
  for (const auto& c : cases) {
    auto r = check_web_page_address(c.input);
    // ASSERT ends the test on a wrong outcome, since the next line would otherwise read a value or
    // an error that is not there.
    ASSERT_EQ(r.has_value(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? r->href() : r.error().message, c.href_or_error) << c.input;
  }
}

TEST(WebPageNavigation, AllowsPublicPagesAndInertSchemesOnly) {
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"https://example.org/", true},     {"about:blank", true},
      {"data:text/html,hi", true},        {"blob:https://example.org/1", true},
      {"https://x.invalid/", false},      {"https://X.INVALID./", false},
      {"https://a.localhost/", false},    {"http://invalid/", true},
      {"file:///etc/passwd", false},      {"vantora://localhost/index.html", false},
      {"capframe://localhost/web-a", false}, {"javascript:alert(1)", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(web_page_navigation_allowed_text(c.address), c.allowed) << c.address;
}

TEST(WebPageStartNumbers, AreClampedToWhatAPageWindowCanDo) {
  EXPECT_EQ(clamp_width(50), 100u);
  EXPECT_EQ(clamp_width(5000), 3840u);
  EXPECT_EQ(clamp_height(3000), 2160u);
  // 0 fps is raised to 1 and 60 is lowered to 30 before the division, which gives 1000 and 33.
  EXPECT_EQ(frame_interval_ms(0), 1000u);
  EXPECT_EQ(frame_interval_ms(60), 33u);
  EXPECT_EQ(frame_interval_ms(7), 142u);
  struct Z {
    std::optional<double> in;
    double out;
  } zooms[] = {{std::nullopt, 1}, {-2, 1}, {0, 1}, {9, 5}, {0.1, 0.25}, {1.5, 1.5}, {std::nan(""), 1}};
  for (const auto& z : zooms) EXPECT_DOUBLE_EQ(clamp_zoom(z.in), z.out);
}

// The first two rows have no screens: -1000 - 1280 = -2280, while a width of 28000 or more goes
// straight to -29000. In the fourth row the screen begins at 100, but x is still counted from 0.
TEST(OutOfSight, KeepsTheWindowOffEveryScreen) {
  struct Case {
    std::vector<Rect> monitors;
    uint32_t w, h;
    int32_t x, y;
  } cases[] = {
      {{}, 1280, 720, -2280, 0},
      {{}, 30000, 720, -29000, 0},
      {{{0, 0, 1920, 1080}, {-1280, -200, 1280, 1024}}, 1280, 720, -3560, -200},
      {{{100, 50, 1920, 1080}}, 1280, 720, -2280, 50},
      // Screens so far left that the floor is reached and the window would
      // still touch one: it goes right of the rightmost edge.
      {{{-28500, 0, 1000, 1000}, {0, 0, 1920, 1080}}, 1280, 720, 2920, 0},
      // The right side is capped at 29000: a wider desk is still touched there.
      {{{-28500, 0, 1000, 1000}, {0, 0, 40000, 1080}}, 1280, 720, 29000, 0},
  };
  for (const auto& c : cases) {
    Point p = out_of_sight_position(c.monitors, c.w, c.h);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    // The row that ends at 29000 does overlap its screen, which reaches to 40000, so it is left
    // out of this check.
    if (p.x < 29000) {
      for (const Rect& m : c.monitors) EXPECT_FALSE(overlaps({p.x, p.y, c.w, c.h}, m));
    }
  }
}

// 1.05 lies between two levels and goes to the neighbour on either side; 9 is first clamped to 5,
// so the step down gives 4.
TEST(ZoomLevels, StepAlongTheFixedListAndStopAtItsEnds) {
  struct Case {
    double from;
    ZoomStep step;
    double to;
  } cases[] = {
      {1, ZoomStep::In, 1.1},     {1, ZoomStep::Out, 0.9},  {1.05, ZoomStep::In, 1.1}, {1.05, ZoomStep::Out, 1},
      {5, ZoomStep::In, 5},       {0.25, ZoomStep::Out, 0.25}, {0.33, ZoomStep::In, 0.5}, {3, ZoomStep::Reset, 1},
      {9, ZoomStep::Out, 4},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(next_zoom_level(c.from, c.step), c.to) << c.from;
  EXPECT_FALSE(parse_zoom_step("bigger"));
  EXPECT_FALSE(parse_zoom_step("In"));
  EXPECT_EQ(web_page_title("example.org", 1), "Vantora Web Page \u00b7 example.org");
  EXPECT_EQ(web_page_title("example.org", 5), "Vantora Web Page \u00b7 example.org \u00b7 500%");
  EXPECT_EQ(web_page_title("example.org", 0.67), "Vantora Web Page \u00b7 example.org \u00b7 67%");
}

// The height decides: 85 % of 1080 is 918, less 56 for the bar strip and 31 for the title bar
// leaves 831, and 831 / 1080 = 0.7694. The width becomes 1920 * 0.7694 = 1477, and the stack
// starts at (1080 - 918) / 2 = 81.
TEST(InteractionLayout, FitsThePageAndItsBarOnTheWorkArea) {
  InteractLayout l = interact_layout({0, 0, 1920, 1080}, 1.0, 1920, 1080, 31);
  EXPECT_NEAR(l.scale, 0.769444, 1e-5);
  EXPECT_EQ(l.width, 1477u);
  EXPECT_EQ(l.height, 831u);
  EXPECT_EQ(l.x, 221);
  EXPECT_EQ(l.y, 81);
  EXPECT_EQ(l.bar_x, 770);
  EXPECT_EQ(l.bar_y, 951);
  // A small page is not enlarged.
  InteractLayout small = interact_layout({0, 0, 1920, 1080}, 1.0, 800, 600, 32);
  // Width and height would allow 2.04 and 1.38, so the cap of 1 applies.
  EXPECT_DOUBLE_EQ(small.scale, 1.0);
  EXPECT_EQ(small.width, 800u);
  EXPECT_EQ(title_bar_height(751, 720), 31);
  EXPECT_EQ(title_bar_height(720, 720), 32);
  // The difference is -720 here, outside the usable range, so the default is taken.
  EXPECT_EQ(title_bar_height(0, 720), 32);
}

TEST(ZoomBarFollow, SitsCentredBelowAndStaysInsideTheWorkArea) {
  const Rect work{0, 0, 1920, 1040};
  EXPECT_EQ(bar_follow_position({100, 20, 1000, 1000}, work, 1.0, std::nullopt).x, 410);
  // Right below the window would be 1028, but the lowest place is 1040 - 48 - 8 = 984.
  EXPECT_EQ(bar_follow_position({100, 20, 1000, 1000}, work, 1.0, std::nullopt).y, 984);
  EXPECT_EQ(bar_follow_position({-900, 20, 1000, 500}, work, 1.0, std::nullopt).x, 8);
  // The work area is narrower than the bar's 380, so the left margin of 8 wins.
  EXPECT_EQ(bar_follow_position({0, 0, 100, 100}, {0, 0, 300, 1040}, 1.0, std::nullopt).x, 8);
  // Above the work area it stays above.
  EXPECT_EQ(bar_follow_position({100, -600, 1000, 500}, work, 1.0, std::nullopt).y, -92);
  // The given size replaces the default: 100 + (1000 - 400) / 2 = 400.
  EXPECT_EQ(bar_follow_position({100, 20, 1000, 500}, work, 1.0, std::pair<uint32_t, uint32_t>{400, 50}).x, 400);
}

TEST(ZoomBarLabels, BelongOnlyToNumberedPageWindows) {
  EXPECT_EQ(bar_label_of("web-page-7"), "page-bar-7");
  EXPECT_FALSE(bar_label_of("web-page-"));
  EXPECT_FALSE(bar_label_of("web-page-3a"));
  EXPECT_FALSE(bar_label_of("main"));
  EXPECT_EQ(page_label_of_bar("page-bar-3"), "web-page-3");
  EXPECT_FALSE(page_label_of_bar("page-bar-"));
  EXPECT_FALSE(page_label_of_bar("page-bar-3a"));
}

// The keypad zero row types "KP_Insert", so only its key name can match. Ctrl together with Alt
// gives no step even for a zoom key.
TEST(ZoomKeys, TakeCtrlPlusMinusAndZeroWithoutAlt) {
  using framework::KeyPress;
  struct Case {
    KeyPress key;
    std::optional<ZoomStep> step;
  } cases[] = {
      {{"equal", "equal", true, false, false}, ZoomStep::In},
      {{"equal", "plus", true, false, true}, ZoomStep::In},
      {{"KP_Add", "KP_Add", true, false, false}, ZoomStep::In},
      {{"minus", "minus", true, false, false}, ZoomStep::Out},
      {{"KP_Subtract", "KP_Subtract", true, false, false}, ZoomStep::Out},
      {{"0", "0", true, false, false}, ZoomStep::Reset},
      {{"KP_0", "KP_Insert", true, false, false}, ZoomStep::Reset},
      {{"equal", "equal", true, true, false}, std::nullopt},
      {{"equal", "equal", false, false, false}, std::nullopt},
      {{"a", "a", true, false, false}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zoom_key(c.key), c.step) << c.key.key;
}

}  // namespace
}  // namespace vantora::web_page
