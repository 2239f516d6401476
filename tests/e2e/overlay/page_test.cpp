// The overlay page in a real browser: headless Chromium loads it from the
// overlay server on loopback, polls /state and draws; the test reads the
// drawn document.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "app/overlay/overlay.h"
#include "tests/e2e/overlay/chromium.h"

namespace vantora::overlay {
namespace {

using nlohmann::json;

class OverlayPage : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = find_chromium();
    ASSERT_FALSE(chromium_.empty()) << "no /usr/bin/chromium: " << install_list::install_hint("chromium");
    profile_ = std::filesystem::temp_directory_path() / ("overlay-chromium-" + std::to_string(getpid()));
    overlay_set_listen_for_tests({"127.0.0.1", 0});
    overlay_set_display_source(nullptr);
    // A new object at every call: the overlay must compare what it is given.
    overlay_set_theme_source(
        [this]() -> OverlayTheme { return theme_ ? std::make_shared<const json>(*theme_) : nullptr; });
    auto started = overlay_start();
    ASSERT_TRUE(started) << started.error().message;
  }
  void TearDown() override {
    overlay_stop();
    overlay_set_theme_source(nullptr);
    std::filesystem::remove_all(profile_);
  }

  // The document after the page has polled and drawn.
  std::string rendered() {
    return chromium_dump_dom(chromium_, profile_,
                             "http://127.0.0.1:" + std::to_string(overlay_bound_port()) + "/overlay");
  }

  static std::string element(const std::string& dom, const std::string& id) { return element_tag(dom, id); }
  static bool hidden(const std::string& tag) { return std::regex_search(tag, std::regex("display:\\s*none")); }
  static std::string inner_of(const std::string& dom, const std::string& id) {
    std::smatch m;
    std::regex re("<p id=\"" + id + "\"[^>]*>([\\s\\S]*?)</p>");
    return std::regex_search(dom, m, re) ? m[1].str() : std::string();
  }

  std::string chromium_;
  std::filesystem::path profile_;
  std::optional<json> theme_ = json{{"backgroundMode", "solid"}, {"backgroundColor", "#000"}};
};

TEST_F(OverlayPage, ShowsTheVerseAndSkipsAnOverlappingHighlight) {
  OverlayDisplaySnapshot s;
  s.verse = json{{"text", "For God so loved the world"},
                 {"reference", {{"book", "John"}, {"chapter", 3}, {"verseStart", 16}}},
                 {"translation", "KJV"},
                 {"translationLabel", "King James"}};
  s.highlights = {{2, 6}, {0, 4}};
  overlay_set_display_snapshot(s);
  theme_ = json{{"backgroundMode", "image"}, {"backgroundImage", "/pics/sun rise.png"}, {"backgroundColor", "#123456"}};
  const std::string dom = rendered();
  ASSERT_FALSE(dom.empty());
  EXPECT_NE(element(dom, "wrap").find("class=\"visible\""), std::string::npos) << element(dom, "wrap");
  const std::string text = inner_of(dom, "text");
  std::regex span("<span class=\"hl\"[^>]*>([^<]*)</span>");
  std::vector<std::string> spans;
  for (std::sregex_iterator it(text.begin(), text.end(), span), end; it != end; ++it) spans.push_back((*it)[1]);
  EXPECT_EQ(spans, (std::vector<std::string>{"For "})) << text;
  EXPECT_TRUE(text.ends_with("God so loved the world")) << text;
  EXPECT_EQ(inner_of(dom, "ref"), "John 3:16 \u2014 King James");
  const std::string root = element(dom, "root");
  // The picture by the address the server sends it at; its path stays on this computer.
  const std::string address = served_background_address("verse", "/pics/sun rise.png");
  EXPECT_NE(root.find("url(&quot;" + std::regex_replace(address, std::regex("&"), "&amp;") + "&quot;)"),
            std::string::npos)
      << root;
  EXPECT_EQ(dom.find("sun"), std::string::npos) << "the picture's path reached the page";
  EXPECT_NE(root.find("background-color: rgb(18, 52, 86)"), std::string::npos) << root;
  EXPECT_TRUE(hidden(element(dom, "idle")));
}

TEST_F(OverlayPage, ShowsTheIdleWordWhenNothingIsOnTheDisplay) {
  overlay_set_display_snapshot(OverlayDisplaySnapshot{});
  const std::string dom = rendered();
  const std::string idle = element(dom, "idle");
  ASSERT_FALSE(idle.empty()) << dom;
  EXPECT_FALSE(hidden(idle)) << idle;
  EXPECT_NE(idle.find("color: rgb(156, 163, 175)"), std::string::npos) << idle;
  EXPECT_EQ(element(dom, "wrap").find("visible"), std::string::npos);

  theme_ = json{{"backgroundMode", "transparent"}};
  EXPECT_TRUE(hidden(element(rendered(), "idle")));
}

TEST_F(OverlayPage, LowerThirdBandWithTheSongCaptionFirst) {
  OverlayDisplaySnapshot s;
  s.mode = "lower-third";
  s.lyric = json{{"title", "Amazing <Grace>"}, {"section", "Verse 1"}, {"lines", {"Amazing grace", "<b>how</b> sweet"}},
                 {"songId", 4}, {"source", "library"}};
  overlay_set_display_snapshot(s);
  const std::string dom = rendered();
  EXPECT_NE(element(dom, "root").find("class=\"lower-third\""), std::string::npos) << element(dom, "root");
  const std::string wrap = element(dom, "wrap");
  EXPECT_NE(wrap.find("linear-gradient(to top, rgba(0, 0, 0, 0.85) 0%, rgba(0, 0, 0, 0.6) 70%, transparent 100%)"),
            std::string::npos)
      << wrap;
  EXPECT_NE(wrap.find("padding: 24px 48px 32px"), std::string::npos) << wrap;
  EXPECT_LT(dom.find("id=\"ref\""), dom.find("id=\"text\"")) << "the song caption leads";
  EXPECT_EQ(inner_of(dom, "ref"), "Amazing &lt;Grace&gt; \u00b7 Verse 1");
  // Labels are text: the markup in the lines arrives escaped, not as elements.
  EXPECT_EQ(inner_of(dom, "text"), "Amazing grace\n&lt;b&gt;how&lt;/b&gt; sweet");
}

}  // namespace
}  // namespace vantora::overlay
