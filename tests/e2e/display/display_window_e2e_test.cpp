// The real display window under a private X server with the operator's
// monitor and a projector at (1920, 0): opened on the projector in the
// chosen mode, and its closing heard by the operator's page as
// `display_closed`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/broadcast/outputs/monitor_watch.h"
#include "app/context/context.h"
#include "app/display/display.h"
#include "app/state/app_state.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/one_page.h"

namespace vantora::e2e {
namespace {

using namespace framework;

// The operator's monitor at the origin and a 1280 × 720 projector at
// (1920, 0), each an output of its own, as on a real desk.
std::expected<XDisplay, std::string> split_display() { return XDisplay::start_desk({{1920, 1080}, {1280, 720}}); }

TEST(DisplayWindowE2E, OpensOnTheChosenScreenInTheChosenModeAndClosesWithDisplayClosed) {
  auto x = split_display();
  ASSERT_TRUE(x) << "cannot start an X server with two monitors: " << x.error();
  setenv("DISPLAY", x->name().c_str(), 1);
  auto backend = gtk::make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error().message;

  auto dir = std::filesystem::temp_directory_path() / ("vantora-display-e2e-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  state::AppState state;
  **state.data_dir.lock() = dir;
  std::vector<bool> keep_awake;
  std::mutex keep_awake_m;
  std::vector<std::pair<int, int>> watches;
  display::DisplayHooks hooks;
  hooks.keep_awake = [&](bool on) {
    std::lock_guard<std::mutex> l(keep_awake_m);
    keep_awake.push_back(on);
  };
  hooks.start_watch = [&](AppHandle&, state::AppState&, int wx, int wy) { watches.push_back({wx, wy}); };
  display::set_display_hooks(state, hooks);

  OperatorReports reports;
  auto built = build_operator_app(reports, reporting_page({"display_closed"}), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  AppHandle& app = (*built)->handle();

  std::vector<std::string> failures;
  std::thread scenario([&] {
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures.push_back(what);
      return ok;
    };
    auto write_mode = [&](const char* mode) { std::ofstream(dir / "settings.json") << R"({"output_mode":")" << mode << "\"}"; };
    if (!check(reports.wait("listening", 1), "operator page never listened")) {
      app.exit(1);
      return;
    }
    // Full screen: on the projector, borderless, on top, watched there.
    write_mode("fullscreen");
    check(display::open_display_window(app, state).has_value(), "fullscreen open failed");
    check(wait_for_window(app, display::DISPLAY_LABEL, [](const WindowInfo& i) { return i.fullscreen && i.x == 1920 && i.y == 0; }),
          "the fullscreen window is not on the projector");
    auto info = app.window_info(display::DISPLAY_LABEL);
    check(info && !info->decorated && info->always_on_top, "fullscreen window decorated or not on top");
    auto on = broadcast_outputs::app_watch_windows(app, display::DISPLAY_LABEL)->window_monitor();
    check(on && on->x == 1920 && on->y == 0, "the window's monitor is not the projector");
    check(watches == std::vector<std::pair<int, int>>{{1920, 0}}, "the watch did not start at the projector");
    check(!display::open_display_window(app, state).has_value(), "a second window was not refused");
    display::display_go_live(app, state, false);
    check(reports.wait("display_closed", 1), "display_closed not heard after full screen");

    // Windowed with its frame: decorated, not full screen, on the projector.
    write_mode("windowed");
    check(display::open_display_window(app, state).has_value(), "windowed open failed");
    // The window manager places a framed window a moment after it shows:
    // waited for on the projector, not read as it first appears.
    check(wait_for_window(app, display::DISPLAY_LABEL,
                          [](const WindowInfo& i) { return i.visible && !i.fullscreen && i.decorated && i.x >= 1920; }),
          "the windowed window did not appear with its frame on the projector");
    on = broadcast_outputs::app_watch_windows(app, display::DISPLAY_LABEL)->window_monitor();
    check(on && on->x == 1920, "the framed window is not on the projector");
    // Full screen from the operator's control: on the projector, frameless,
    // above the rest; and back to the framed window.
    display::display_toggle_fullscreen(app, state);
    check(wait_for_window(app, display::DISPLAY_LABEL, [](const WindowInfo& i) { return i.fullscreen && i.x == 1920 && !i.decorated; }),
          "the window did not go full screen on the projector");
    check(display::display_window_state(app).fullscreen && !display::display_window_state(app).covers_operator,
          "the window's state does not say full screen away from the operator");
    display::display_toggle_fullscreen(app, state);
    check(wait_for_window(app, display::DISPLAY_LABEL, [](const WindowInfo& i) { return !i.fullscreen && i.decorated && !i.always_on_top; }),
          "the window did not come back framed");
    info = app.window_info(display::DISPLAY_LABEL);
    check(info && !info->always_on_top, "the windowed window is kept on top");
    // The size is not checked: the window manager may fit a framed 1280 × 720
    // window into the 720-pixel-tall monitor it chose.
    display::display_go_live(app, state, false);
    check(reports.wait("display_closed", 2), "display_closed not heard after windowed");
    {
      std::lock_guard<std::mutex> l(keep_awake_m);
      check(keep_awake == std::vector<bool>{true, false, true, false}, "keep-awake not held exactly while open");
    }
    app.exit(0);
  });
  auto code = (*built)->run({});
  scenario.join();
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
}  // namespace vantora::e2e
