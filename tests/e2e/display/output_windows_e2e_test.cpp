// The stage display and program output on a real X server with the
// operator's monitor and a second one at (1920, 0): where each opens, how
// the window manager sees it, the monitor list, and the closed events the
// operator's page hears.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/base/runtime.h"
#include "app/broadcast/outputs/outputs.h"
#include "app/context/context.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/one_page.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e {
namespace {

using namespace framework;
namespace outputs = broadcast_outputs;

bool has(const std::vector<std::string>& states, const char* state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

TEST(OutputWindowsE2E, FullScreenOnTheSecondMonitorWindowedWhenAskedAndEachCloseHeardOnce) {
  auto x = XDisplay::start_desk({{1920, 1080}, {1280, 720}});
  ASSERT_TRUE(x) << "cannot start an X server with two monitors: " << x.error();
  setenv("DISPLAY", x->name().c_str(), 1);
  auto session = XSession::open(x->name());
  ASSERT_TRUE(session);
  auto backend = gtk::make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error().message;

  OperatorReports reports;
  auto built = build_operator_app(reports, reporting_page({"output_closed", "stage_output_closed"}), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  AppHandle& app = (*built)->handle();
  // The page-load checks end with the test, before the application.
  base::RuntimeOptions options;
  options.name = "outputs-e2e";
  options.workers = 1;
  base::Runtime rt(options);
  outputs::OutputPorts ports;
  ports.runtime = &rt;
  // The watch itself is the display module's own test's; here, that it is asked for.
  std::mutex watches_m;
  std::vector<std::string> watches;
  ports.start_monitor_watch = [&](AppHandle&, const std::string& label, int32_t wx, int32_t wy, const std::string& name,
                                  const std::string& target) {
    std::lock_guard<std::mutex> l(watches_m);
    watches.push_back(fmt::format("{} ({},{}) {} {}", label, wx, wy, name, target));
  };

  std::vector<std::string> failures;
  std::thread scenario([&] {
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures.push_back(what);
      return ok;
    };
    if (!check(reports.wait("listening", 1), "the operator page never listened")) {
      app.exit(1);
      return;
    }
    // The program output: on the second monitor, frameless, above the rest,
    // off the taskbar, full screen once its page has loaded.
    check(outputs::output_open(app, false, ports).has_value(), "output_open failed");
    check(wait_for_window(app, "program-output", [](const WindowInfo& i) { return i.fullscreen && i.x == 1920 && i.y == 0; }),
          "the program output is not full screen on the second monitor");
    auto window = session->find_window("Vantora \u2014 Program Output", std::chrono::seconds(10));
    if (check(window.has_value(), "the program output's X window was not found")) {
      const auto states = session->window_states(*window);
      check(has(states, "_NET_WM_STATE_FULLSCREEN") && has(states, "_NET_WM_STATE_ABOVE") &&
                has(states, "_NET_WM_STATE_SKIP_TASKBAR"),
            "window manager states: " + ::testing::PrintToString(states));
    }
    auto info = app.window_info("program-output");
    check(info && !info->decorated, "the program output has a frame");
    auto list = outputs::monitor_list(app);
    check(list.size() == 2 && list[0].primary && list[0].occupied_by == std::nullopt &&
              list[1].x == 1920 && list[1].occupied_by == "program-output",
          "monitor list: " + records::to_json(list));

    // Closed by hand, as with the title bar's button: heard once.
    if (window) session->close_window(*window);
    check(reports.wait("output_closed", 1), "output_closed not heard after a hand close");

    // The stage display in a window: framed, in the taskbar, not above.
    check(outputs::stage_open(app, std::nullopt, std::nullopt, ports).has_value(), "stage_open failed");
    check(wait_for_window(app, "stage-output", [](const WindowInfo& i) { return i.visible && i.decorated && !i.fullscreen; }),
          "the windowed stage display did not appear with its frame");
    auto stage = session->find_window("Vantora \u2014 Stage Display", std::chrono::seconds(10));
    if (check(stage.has_value(), "the stage display's X window was not found")) {
      const auto states = session->window_states(*stage);
      check(!has(states, "_NET_WM_STATE_ABOVE") && !has(states, "_NET_WM_STATE_SKIP_TASKBAR") &&
                !has(states, "_NET_WM_STATE_FULLSCREEN"),
            "windowed stage states: " + ::testing::PrintToString(states));
    }
    outputs::stage_close(app);
    check(reports.wait("stage_output_closed", 1), "stage_output_closed not heard");
    // Events reach the page in order: a second output_closed would be here by now.
    check(reports.count("output_closed") == 1, "output_closed heard more than once");

    // The stage display on the second monitor by its position.
    check(outputs::stage_open(app, 1920, 0, ports).has_value(), "stage_open on the monitor failed");
    check(wait_for_window(app, "stage-output", [](const WindowInfo& i) { return i.fullscreen && i.x == 1920; }),
          "the stage display is not full screen on the second monitor");
    list = outputs::monitor_list(app);
    check(list.size() == 2 && list[1].occupied_by == "stage-output", "monitor list: " + records::to_json(list));
    outputs::stage_close(app);
    check(reports.wait("stage_output_closed", 2), "stage_output_closed not heard the second time");
    {
      std::lock_guard<std::mutex> l(watches_m);
      check(watches == std::vector<std::string>{"program-output (1920,0) Program output output",
                                                "stage-output (1920,0) Stage display stage"},
            "watches: " + ::testing::PrintToString(watches));
    }
    app.exit(0);
  });
  auto code = (*built)->run({});
  scenario.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
}  // namespace vantora::e2e
