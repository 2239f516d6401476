// The display family through its wrappers: argument keys and kinds, the
// state answer written as JSON (not as a string), nulls for optional flags.
#include <gtest/gtest.h>

#include "app/commands/registry.h"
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
  }
  Answer call(const std::string& name, const char* body) {
    Answer got;
    Invocation inv{InvokeRequest{}, Responder([&](Answer a) { got = std::move(a); })};
    inv.request.command = name;
    inv.request.body = *records::parse_json(body);
    Call c(inv, services_, nullptr);
    registry_.at(*find_command(name)).handler(c);
    return got;
  }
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
