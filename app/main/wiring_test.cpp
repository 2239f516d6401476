// The assembly's joins between feature modules: live detection shows and
// reads verses through the real display and sends its events to the windows;
// the web overlay's /state reads what the display shows.
#include "app/main/wiring.h"

#include <gtest/gtest.h>

#include "app/display/display.h"
#include "app/display/test_fixture.h"
#include "app/overlay/overlay.h"
#include "app/records/json.h"
#include "app/scripture/live/live_state.h"

namespace vantora::app_main {
namespace {

using Events = std::vector<std::string>;

class LiveDetectionWiring : public display::testing::DisplayFixture {};

TEST_F(LiveDetectionWiring, ShowsThroughTheDisplaySendsEventsAndHearsManualActions) {
  install_live_detection(app(), state_);
  auto& live = scripture::live_state(state_);
  auto port = live.display();
  ASSERT_TRUE(port);
  auto shown = port->show(verse("KJV"), scripture::ShowCondition::Always);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(*shown);
  EXPECT_EQ(snapshot().verse->id, "id-KJV-16");
  ASSERT_TRUE(port->verse());
  EXPECT_EQ(port->verse()->id, "id-KJV-16");

  mark();
  live.emit("scripture_detected", R"({"n":1})");
  live.emit("scripture_detected", "{not json");  // dropped, not sent half-made
  EXPECT_EQ(events(), (Events{R"(scripture_detected {"n":1})"}));

  // A verse put up by hand now reaches live detection instead of the
  // fixture's own hook: spoken navigation heard so far is blocked.
  if (auto g = live.navigation_words.lock()) (*g)->heard_words = 5;
  ASSERT_TRUE(display::scripture_display(app(), state_, verse("WEB", 17)));
  EXPECT_EQ(manual_notes_, 0);
  EXPECT_EQ((*live.navigation_words.lock())->blocked_words, 5u);
}

// The overlay's sources are process-wide: other tests here run the set-up
// hook, which points them at a state that is gone by now.
class OverlayDisplaySource : public display::testing::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    clear_overlay_sources();
  }
  void TearDown() override {
    clear_overlay_sources();
    DisplayFixture::TearDown();
  }
  static void clear_overlay_sources() {
    overlay::overlay_set_display_source(nullptr);
    overlay::overlay_set_theme_source(nullptr);
    overlay::overlay_set_display_snapshot(overlay::OverlayDisplaySnapshot{});
  }
};

TEST_F(OverlayDisplaySource, TheWebOverlayReadsTheDisplay) {
  connect_overlay_display_source(state_);
  ASSERT_TRUE(display::scripture_display(app(), state_, verse("KJV")));
  ASSERT_TRUE(display::scripture_set_highlights(app(), state_, {{0, 4}}, false));
  ASSERT_TRUE(display::scripture_set_highlights(app(), state_, {{9, 9}}, true));
  auto doc = records::Json::parse(overlay::overlay_state_document());
  EXPECT_EQ(doc["mode"], "windowed");
  EXPECT_EQ(doc["verse"]["text"], "text of 16");
  EXPECT_EQ(doc["verse"]["reference"]["book"], "John");
  EXPECT_TRUE(doc["verse"].contains("translationLabel"));
  EXPECT_EQ(doc["highlights"], records::Json::parse("[[0,4]]"));  // the primary text's only
  EXPECT_TRUE(doc["lyric"].is_null());

  ASSERT_TRUE(display::lyrics_display(app(), state_, lyric("Hymn")));
  doc = records::Json::parse(overlay::overlay_state_document());
  EXPECT_TRUE(doc["verse"].is_null());
  EXPECT_EQ(doc["lyric"]["title"], "Hymn");
  EXPECT_EQ(doc["lyric"]["section"], nullptr);

  poison_display();
  doc = records::Json::parse(overlay::overlay_state_document());
  EXPECT_TRUE(doc["mode"].is_null());
}

}  // namespace
}  // namespace vantora::app_main
