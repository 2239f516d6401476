// Process start to the operator window shown under Xvfb: the real program is
// started for each iteration on one private X server, and the time runs until
// its page in the mapped window answers through the bridge (the first moment
// the operator can use the window). A window manager runs, as on a desktop.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "tests/e2e/framework/child.h"

namespace {

namespace fs = std::filesystem;
using vantora::e2e::Child;
using vantora::e2e::XDisplay;

void BM_ProcessStartToOperatorWindow(benchmark::State& s) {
  auto x = XDisplay::start();
  if (!x) {
    s.SkipWithError(x.error().c_str());
    return;
  }
  const fs::path home = fs::temp_directory_path() / ("vantora-window-bench-" + std::to_string(getpid()));
  const std::string program = std::string(VANTORA_BINARY_DIR) + "/app/main/vantora";
  for (auto _ : s) {
    fs::remove_all(home);
    fs::create_directories(home);
    const auto start = std::chrono::steady_clock::now();
    auto c = Child::start({program},
                          {{"DISPLAY", x->name()},
                           {"HOME", home.string()},
                           {"XDG_DATA_HOME", (home / "data").string()},
                           {"VANTORA_WEBVIEW_CONSOLE", "1"}},
                          true);
    if (!c || !c->wait_for_line("vantora: core answered pong", std::chrono::seconds(90))) {
      s.SkipWithError("the operator window did not come up");
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.SetIterationTime(seconds);
    c->signal(SIGTERM);
    c->wait(std::chrono::seconds(30));
  }
  fs::remove_all(home);
}
BENCHMARK(BM_ProcessStartToOperatorWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
