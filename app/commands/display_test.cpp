// The display family through its wrappers: argument keys and kinds, the
// state answer written as JSON (not as a string), nulls for optional flags.
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/display/display.h"
#include "app/display/test_fixture.h"
#include "app/overlay/overlay.h"

namespace vantora::commands {
namespace {

class DisplayCommands : public display::testing::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    register_display_commands(registry_);
    services_.app = &app();
    services_.state = &state_;
    overlay::overlay_set_listen_for_tests({"127.0.0.1", 0});
  }
  Answer call(const std::string& name, const char* body) { return testing::call_in_place(registry_, services_, name, body); }
  Registry registry_;
  Services services_;
};

TEST_F(DisplayCommands, ArgumentsAndAnswers) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    std::string answer;
  };
  const Case cases[] = {
      {"lyrics_display", R"({"frame":null})", false,
       R"("invalid args `frame` for command `lyrics_display`: invalid type: null, expected struct LyricFrame")"},
      {"lyrics_display", R"({"frame":{"songId":1,"source":"s","title":"t","lines":["a"]}})", true, "null"},
      {"lyrics_clear", "{}", true, "null"},
      {"note_display", R"({"frame":["  "]})", true, "null"},
      {"display_toggle_secondary", R"({"enabled":1})", false,
       R"("invalid args `enabled` for command `display_toggle_secondary`: invalid type: integer `1`, expected a boolean")"},
      {"display_set_secondary_translation", R"({"translation":" WEB "})", true, R"("WEB")"},
      {"display_set_secondary_translation", "{}", true, "null"},
      {"scripture_set_highlights", R"({"ranges":[[1,2]]})", true, "null"},
      {"read_file_data_url", R"({"filePath":""})", true, "null"},
      {"display_toggle_fullscreen", "{}", true, "null"},
      {"display_black", R"({"on":true})", true, "null"},
      {"display_black", "{}", false, R"("invalid args `on` for command `display_black`: command display_black missing required key on")"},
      {"operator_close", R"({"close":false})", true, "null"},
      {"overlay_free_port", "{}", true, R"({"free":null,"port":0})"},
      {"overlay_status", "{}", true, "false"},
  };
  for (const auto& c : cases) {
    auto a = call(c.name, c.body);
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.body;
    EXPECT_EQ(a.json, c.answer) << c.name << " " << c.body;
  }
  auto state = call("display_get_state", "{}");
  ASSERT_TRUE(state.ok) << state.json;
  auto parsed = records::parse_json(state.json);
  ASSERT_TRUE(parsed && parsed->is_object()) << state.json;
  EXPECT_EQ((*parsed)["highlights"], records::Json::parse("[[1,2]]"));
  EXPECT_EQ((*parsed)["lastSecondaryTranslation"], "WEB");
  EXPECT_EQ((*parsed)["black"], false) << "black is told only while live";
}

// Values that settings.json and every display window read back are checked
// here, before anything is stored or announced.
TEST_F(DisplayCommands, ModesAndThemesOutsideTheirWordsAndRangesAreRefused) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const std::string long_font(5000, 'x');
  const Case cases[] = {
      {"display_mode_change", R"({"mode":"bogus\u0000mode"})",
       R"("invalid input: `mode` holds a NUL character, which no path, name or text may contain; nothing was done.")"},
      {"display_mode_change", R"({"mode":"Fullscreen"})",
       R"("invalid input: the display mode must be windowed, fullscreen or lower-third, not string \"Fullscreen\"")"},
      {"display_theme_update", R"({"theme":{"bogusKey":1}})", R"("invalid input: unknown theme key `bogusKey`")"},
      {"display_theme_update", R"({"theme":{"songBackground":{"bogus":1}}})",
       R"("invalid input: unknown theme key `songBackground.bogus`")"},
      {"display_theme_update", R"({"theme":{"fontSize":"huge"}})",
       R"("invalid input: theme key `fontSize`: invalid type: string \"huge\", expected i64")"},
      {"display_theme_update", R"({"theme":{"fontSize":-5}})",
       R"("invalid input: `fontSize` must be from 1 to 1000, not integer `-5`")"},
      {"display_theme_update", R"({"theme":{"backgroundMode":"video"}})",
       R"("invalid input: `backgroundMode` must be solid, gradient, image or transparent, not string \"video\"")"},
      {"display_theme_update", R"({"theme":{"textColor":"red\n}body{"}})",
       R"("invalid input: `textColor` holds a control character")"},
      {"display_theme_update", R"({"theme":{"fontFamily":")" + long_font + R"("}})",
       R"("invalid input: `fontFamily` is longer than 512 bytes")"},
      {"display_theme_update", R"({"theme":7})", R"("invalid input: a theme must be an object, not integer `7`")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    auto a = call(c.name, c.body.c_str());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, c.error);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(read_settings().find("bogus"), std::string::npos);
  // What the words and ranges allow still goes through.
  EXPECT_EQ(call("display_mode_change", R"({"mode":"lower-third"})").json, "null");
  EXPECT_EQ(call("display_theme_update", R"({"theme":{"fontSize":72,"noteBackground":null}})").json, "null");
}

TEST_F(DisplayCommands, AChangeThatCannotBeSavedIsMadeAndTheAnswerSaysSo) {
  std::ofstream(dir_ / "plain-file") << "x";
  **state_.data_dir.lock() = dir_ / "plain-file" / "data";
  auto mode = call("display_mode_change", R"({"mode":"fullscreen"})");
  EXPECT_TRUE(mode.ok) << mode.json;
  EXPECT_TRUE(mode.json.starts_with(std::string("\"") + display::MODE_NOT_SAVED)) << mode.json;
  auto theme = call("display_theme_update", R"({"theme":{"fontSize":72}})");
  EXPECT_TRUE(theme.ok) << theme.json;
  EXPECT_TRUE(theme.json.starts_with(std::string("\"") + display::THEME_NOT_SAVED)) << theme.json;
  EXPECT_EQ(events(), (std::vector<std::string>{R"(display_mode_change "fullscreen")", R"(display_theme_update {"fontSize":72})"}));
}

// An argument of megabytes is never sent back whole in the error.
TEST_F(DisplayCommands, ErrorTextsQuoteLongValuesCut) {
  const std::string huge(8u << 20, 'x');
  auto a = call("display_mode_change", (R"({"mode":")" + huge + R"("})").c_str());
  EXPECT_FALSE(a.ok);
  EXPECT_LT(a.json.size(), 400u);
  EXPECT_NE(a.json.find("(8388608 bytes)"), std::string::npos) << a.json.substr(0, 400);
  auto b = call("display_toggle_secondary", (R"({"enabled":")" + huge + R"("})").c_str());
  EXPECT_LT(b.json.size(), 400u);
}

TEST_F(DisplayCommands, OverlayStatusAnswersWhetherTheServerRuns) {
  overlay::overlay_set_listen_for_tests({"127.0.0.1", 0});
  auto started = call("overlay_start", "{}");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_EQ(call("overlay_status", "{}").json, "true");
  EXPECT_TRUE(call("overlay_stop", "{}").ok);
  EXPECT_EQ(call("overlay_status", "{}").json, "false");
}

}  // namespace
}  // namespace vantora::commands
