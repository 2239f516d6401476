// One graphics output split into two monitors (`xrandr --setmonitor`), as a
// wide projector or a splitter box shows up: the operator's 1920 × 1080 at
// the origin and a 1280 × 720 projector beside it, both on Xvfb's single
// output. The monitor list, the display window, the program output and
// screen capture all see the same two monitors, and the windows land on
// the projector, not on the part GDK alone would list.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/base/runtime.h"
#include "app/broadcast/outputs/outputs.h"
#include "app/context/context.h"
#include "app/display/display.h"
#include "app/records/json.h"
#include "app/state/app_state.h"
#include "framework/gtk/gtk_backend.h"
#include "platform/screen_capture.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/one_page.h"

namespace vantora::e2e {
namespace {

using namespace framework;
namespace outputs = broadcast_outputs;

// Xvfb's one output cut in two before the window manager starts, so that
// it, too, sees two heads.
std::expected<XDisplay, std::string> split_output() {
  return XDisplay::start("3200x1080x24", [](const std::string& name) -> std::expected<void, std::string> {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"xrandr", "--setmonitor", "*operator", "1920/508x1080/286+0+0", "screen"},
          std::vector<std::string>{"xrandr", "--setmonitor", "projector", "1280/338x720/190+1920+0", "none"}}) {
      auto c = Child::start(argv, {{"DISPLAY", name}}, true);
      if (!c) return std::unexpected(c.error());
      if (c->wait(std::chrono::seconds(10)) != 0) return std::unexpected(fmt::format("{} failed: {}", argv[3], c->output()));
    }
    return {};
  });
}

std::string describe(const std::vector<Monitor>& ms) {
  std::string out;
  for (const auto& m : ms)
    out += fmt::format("[{} {},{} {}x{}{}] ", m.name, m.x, m.y, m.width, m.height, m.primary ? " primary" : "");
  return out;
}

TEST(SplitMonitorE2E, TheDisplayAndTheOutputLandOnTheProjectorAndCaptureListsBothMonitors) {
  auto x = split_output();
  ASSERT_TRUE(x) << "cannot start Xvfb with its output split in two: " << x.error();
  setenv("DISPLAY", x->name().c_str(), 1);
  auto backend = gtk::make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error().message;

  auto dir = std::filesystem::temp_directory_path() / ("vantora-split-e2e-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  state::AppState state;
  **state.data_dir.lock() = dir;
  display::DisplayHooks hooks;
  hooks.keep_awake = [](bool) {};
  std::mutex watches_m;
  std::vector<std::string> watches;
  hooks.start_watch = [&](AppHandle&, state::AppState&, int wx, int wy) {
    std::lock_guard<std::mutex> l(watches_m);
    watches.push_back(fmt::format("display ({},{})", wx, wy));
  };
  display::set_display_hooks(state, hooks);

  OperatorReports reports;
  auto built = build_operator_app(reports, reporting_page({"display_closed", "output_closed"}), std::move(*backend));
  ASSERT_TRUE(built) << built.error().message;
  AppHandle& app = (*built)->handle();
  base::RuntimeOptions options;
  options.name = "split-e2e";
  options.workers = 1;
  base::Runtime rt(options);
  outputs::OutputPorts ports;
  ports.runtime = &rt;
  ports.start_monitor_watch = [&](AppHandle&, const std::string& label, int32_t wx, int32_t wy, const std::string&,
                                  const std::string&) {
    std::lock_guard<std::mutex> l(watches_m);
    watches.push_back(fmt::format("{} ({},{})", label, wx, wy));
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
    // The two monitors, by the names xrandr gave them.
    const auto monitors = app.monitors();
    check(monitors.size() == 2 && monitors[0].name == "operator" && monitors[0].primary && monitors[0].x == 0 &&
              monitors[0].width == 1920 && monitors[0].height == 1080 && monitors[1].name == "projector" &&
              !monitors[1].primary && monitors[1].x == 1920 && monitors[1].y == 0 && monitors[1].width == 1280 &&
              monitors[1].height == 720,
          "monitors: " + describe(monitors));
    // Screen capture offers the same two, by the same names.
    std::vector<std::string> captured;
    for (const auto& t : platform::x11_screen_capture(x->name())->list_targets())
      if (t.kind == platform::CaptureTargetKind::Display) captured.push_back(t.title);
    check(captured == std::vector<std::string>{"operator", "projector"},
          "capture lists the displays " + ::testing::PrintToString(captured));

    // The display in full screen: the whole projector, nothing more.
    std::ofstream(dir / "settings.json") << R"({"output_mode":"fullscreen"})";
    check(display::open_display_window(app, state).has_value(), "the display did not open");
    check(wait_for_window(app, display::DISPLAY_LABEL,
                   [](const WindowInfo& i) {
                     return i.fullscreen && i.x == 1920 && i.y == 0 && i.width == 1280 && i.height == 720;
                   }),
          "the display is not full screen on the projector");
    check(!display::display_window_state(app).covers_operator, "the display is said to cover the operator");
    display::display_go_live(app, state, false);
    check(reports.wait("display_closed", 1), "display_closed not heard");

    // The program output on the first monitor that is not the operator's.
    check(outputs::output_open(app, false, ports).has_value(), "output_open failed");
    check(wait_for_window(app, "program-output",
                   [](const WindowInfo& i) { return i.fullscreen && i.x == 1920 && i.y == 0 && i.width == 1280; }),
          "the program output is not full screen on the projector");
    const auto list = outputs::monitor_list(app);
    check(list.size() == 2 && list[0].occupied_by == std::nullopt && list[1].x == 1920 &&
              list[1].occupied_by == "program-output",
          "monitor list: " + records::to_json(list));
    outputs::output_close(app);
    check(reports.wait("output_closed", 1), "output_closed not heard");
    {
      std::lock_guard<std::mutex> l(watches_m);
      check(watches == std::vector<std::string>{"display (1920,0)", "program-output (1920,0)"},
            "watches: " + ::testing::PrintToString(watches));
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
