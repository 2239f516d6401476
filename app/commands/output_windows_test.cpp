// The output window commands as the page calls them: argument checks,
// answers, and the monitor list's form.
#include <gtest/gtest.h>

#include "app/base/clock.h"
#include "app/base/runtime.h"
#include "app/broadcast/outputs/outputs.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/display/display.h"
#include "app/state/app_state.h"
#include "framework/headless/test_app.h"

namespace vantora::commands {
namespace {

namespace outputs = broadcast_outputs;

// Runs the commands against a headless application with a main window and two fake monitors: a
// primary one of 1920x1080 at the origin, and an unnamed one of 1280x720 that starts at x 1920,
// right beside it.
class OutputWindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_output_window_commands(registry_);
    t_ = framework::headless::start_test_app();
    ASSERT_TRUE(t_.error.empty()) << t_.error;
    framework::WindowConfig main;
    main.label = "main";
    ASSERT_TRUE(t_.app->handle().create_window(main));
    t_.backend->fake_monitors() = {{"HDMI-1", 0, 0, 1920, 1080, 1.0, true}, {"", 1920, 0, 1280, 720, 1.0, false}};
    // The ports lend the fixture's own runtime to the output windows and replace the monitor watch
    // with a function that does nothing, so no watch runs during a test.
    outputs::OutputPorts ports;
    ports.runtime = &rt_;
    ports.start_monitor_watch = [](framework::AppHandle&, const std::string&, int32_t, int32_t, const std::string&,
                                   const std::string&) {};
    outputs::set_output_ports(ports);
    // These arguments reach a new window only through the state: the command looks up the hooks of
    // the state in Services and copies their answer into its ports.
    display::DisplayHooks hooks;
    hooks.browser_args = [] { return std::vector<std::string>{"--autoplay-policy=no-user-gesture-required"}; };
    display::set_display_hooks(state_, hooks);
    services_ = Services{&t_.app->handle(), &state_};
  }
  // The ports are set outside the fixture and hold a pointer to rt_, so they are reset before that
  // runtime is destroyed.
  void TearDown() override { outputs::set_output_ports({}); }
  Answer call(const std::string& name, const std::string& body = "{}") {
    return testing::call_in_place(registry_, services_, name, body.c_str());
  }

  // Must stay declared before rt_, whose initializer reads it; members are built in the order of
  // their declaration.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  framework::headless::TestApp t_;
  base::Runtime rt_{{.name = "output-cmd-test", .workers = 1, .clock = clock_}};
  state::AppState state_;
  Registry registry_;
  Services services_;
};

TEST_F(OutputWindowCommands, ArgumentsAreCheckedAndOpensAnswerNull) {
  const struct {
    const char* command;
    const char* body;
    bool ok;
    std::string answer;
  } cases[] = {
      {"stage_open", R"({"monitorX":"left"})", false,
       R"("invalid args `monitorX` for command `stage_open`: invalid type: string \"left\", expected i32")"},
      {"output_open", R"({"windowed":1})", false,
       R"("invalid args `windowed` for command `output_open`: invalid type: integer `1`, expected a boolean")"},
      {"stage_open", R"({"monitorX":1920,"monitorY":null})", true, "null"},
      {"output_open", R"({"windowed":null})", true, "null"},
      {"output_open", R"({"windowed":true})", true, "null"},
      {"stage_close", "{}", true, "null"},
      {"output_close", "{}", true, "null"},
      {"stage_close", "{}", true, "null"},
  };
  // The cases share one application and run in order, so the closes act on what the opens left.
  // The second stage_close finds the stage already closed and still answers null.
  for (const auto& c : cases) {
    Answer a = call(c.command, c.body);
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.body;
    EXPECT_EQ(a.json, c.answer) << c.command << " " << c.body;
  }
}

TEST_F(OutputWindowCommands, TheProgramOutputOnTheSecondMonitorShowsInTheList) {
  ASSERT_EQ(call("output_open").json, "null");
  auto config = t_.backend->window_config("program-output");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->browser_args, std::vector<std::string>{"--autoplay-policy=no-user-gesture-required"});
  // The output was opened without a position and landed on the second monitor, the one at x 1920,
  // so only that entry carries the window's label in occupiedBy.
  EXPECT_EQ(call("monitor_list").json,
            R"([{"name":"HDMI-1","x":0,"y":0,"width":1920,"height":1080,"scale":1.0,"primary":true,"occupiedBy":null},)"
            R"({"name":"","x":1920,"y":0,"width":1280,"height":720,"scale":1.0,"primary":false,)"
            R"("occupiedBy":"program-output"}])");
  EXPECT_EQ(call("output_close").json, "null");
  EXPECT_FALSE(t_.app->handle().window_info("program-output"));
}

}  // namespace
}  // namespace vantora::commands
