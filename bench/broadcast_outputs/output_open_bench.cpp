// The program output opened full screen on the second monitor, from the
// command to a loaded page in a window the window system reports full
// screen there, side by side with the display window opened full screen on
// the same monitor, to the same point: both in one process on one private X server with two
// monitors and a window manager, taking turns, each turn closing its window
// again before the next.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/broadcast/outputs/outputs.h"
#include "app/context/context.h"
#include "app/display/display.h"
#include "app/state/app_state.h"
#include "bench/common/paired.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/one_page.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
namespace outputs = vantora::broadcast_outputs;
using namespace vantora::framework;

constexpr size_t PAIRS = 12;

const char* PAGE = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="background:#000;color:#fff"><h1>Vantora</h1></body></html>)HTML";

// Page loads finished, by window label (told by the window events).
std::mutex loads_m;
std::map<std::string, int> loads;
int loads_of(const std::string& label) {
  std::lock_guard<std::mutex> l(loads_m);
  return loads[label];
}

// Seconds until `label` has loaded its page and is full screen at x = 1920,
// then until it is gone again after `close` (not counted); nothing when
// either does not happen.
std::optional<double> timed_open(AppHandle& app, const std::string& label, const std::function<bool()>& open,
                                 const std::function<void()>& close) {
  const int loaded_before = loads_of(label);
  const auto start = std::chrono::steady_clock::now();
  if (!open()) return std::nullopt;
  const auto deadline = start + std::chrono::seconds(30);
  std::optional<double> took;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto i = app.window_info(label); i && i->fullscreen && i->x == 1920 && loads_of(label) > loaded_before) {
      took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close();
  while (app.window_info(label) && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return took;
}

void BM_OutputOpenToFullScreenAgainstDisplayWindow(benchmark::State& s) {
  auto x = vantora::e2e::XDisplay::start_desk({{1920, 1080}, {1280, 720}});
  if (!x) {
    s.SkipWithError(x.error().c_str());
    return;
  }
  setenv("DISPLAY", x->name().c_str(), 1);
  auto backend = gtk::make_gtk_backend();
  if (!backend) {
    s.SkipWithError(backend.error().message.c_str());
    return;
  }
  const fs::path dir = fs::temp_directory_path() / ("vantora-outputs-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "settings.json") << R"({"output_mode":"fullscreen"})";
  vantora::state::AppState state;
  **state.data_dir.lock() = dir;
  vantora::display::DisplayHooks hooks;
  hooks.keep_awake = [](bool) {};
  hooks.start_watch = [](AppHandle&, vantora::state::AppState&, int, int) {};
  vantora::display::set_display_hooks(state, hooks);

  Builder b;
  b.on_window_event([](AppHandle&, const WindowEvent& e) {
    if (e.kind != WindowEventKind::PageLoadFinished) return;
    std::lock_guard<std::mutex> l(loads_m);
    ++loads[e.label];
  });
  b.setup(vantora::e2e::open_operator_window);
  auto built = b.build(vantora::context::generate_context(std::make_shared<vantora::e2e::OnePageAssets>(PAGE)),
                       std::move(*backend));
  if (!built) {
    s.SkipWithError(built.error().message.c_str());
    return;
  }
  AppHandle& app = (*built)->handle();
  vantora::base::RuntimeOptions options;
  options.name = "outputs-bench";
  options.workers = 1;
  vantora::base::Runtime rt(options);
  outputs::OutputPorts ports;
  ports.runtime = &rt;
  ports.start_monitor_watch = [](AppHandle&, const std::string&, int32_t, int32_t, const std::string&,
                                 const std::string&) {};

  size_t failed = 0;
  std::vector<vb::PairTimes> pairs;
  auto ours = [&] {
    auto t = timed_open(
        app, "program-output", [&] { return outputs::output_open(app, false, ports).has_value(); },
        [&] { outputs::output_close(app); });
    if (!t) ++failed;
    return t.value_or(0);
  };
  auto theirs = [&] {
    auto t = timed_open(
        app, vantora::display::DISPLAY_LABEL,
        [&] { return vantora::display::open_display_window(app, state).has_value(); },
        [&] { vantora::display::display_go_live(app, state, false); });
    if (!t) ++failed;
    return t.value_or(0);
  };
  std::thread driver([&] {
    ours();  // the web process and the page's files warm up once
    theirs();
    for (auto _ : s) pairs = vb::interleaved_pairs(PAIRS, ours, theirs);
    app.exit(0);
  });
  (void)(*built)->run({});
  driver.join();
  fs::remove_all(dir);
  if (failed) {
    s.SkipWithError("a window did not go full screen on the second monitor");
    return;
  }
  std::vector<double> a, d;
  for (const auto& p : pairs) {
    a.push_back(p.program_s * 1e3);
    d.push_back(p.peer_s * 1e3);
  }
  s.counters["output_open_ms"] = vb::quantile(a, 0.5);
  s.counters["display_window_ms"] = vb::quantile(d, 0.5);
  vb::set_spread(s, "ratio_to_display_window", vb::time_ratios(pairs));
}
BENCHMARK(BM_OutputOpenToFullScreenAgainstDisplayWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
