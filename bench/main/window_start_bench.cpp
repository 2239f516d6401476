// Process start to the operator window answering: the real program, started
// afresh for each turn on one private X server (with a window manager, as on
// a desktop), timed until its page in the mapped window has answered through
// the bridge (the first moment the operator can use the window); side by
// side with bench_minimal_webkit_window, the smallest WebKitGTK 4.1 window
// whose page posts one message to native code, started on the same server.
// The two take turns, who goes first alternating; each turn has a fresh home
// folder, so neither finds the other's caches.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "bench/common/paired.h"
#include "tests/e2e/framework/child.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
using vantora::e2e::Child;
using vantora::e2e::XDisplay;

constexpr size_t PAIRS = 16;

// Seconds from the start of `argv` to `line` in its output; nothing when the
// line did not come.
std::optional<double> start_until(const std::vector<std::string>& argv, const std::string& line,
                                  const std::string& display, const fs::path& home) {
  fs::remove_all(home);
  fs::create_directories(home);
  const auto start = std::chrono::steady_clock::now();
  auto c = Child::start(argv,
                        {{"DISPLAY", display},
                         {"HOME", home.string()},
                         {"XDG_DATA_HOME", (home / "data").string()},
                         {"XDG_CACHE_HOME", (home / "cache").string()},
                         {"XDG_CONFIG_HOME", (home / "config").string()},
                         {"VANTORA_WEBVIEW_CONSOLE", "1"}},
                        true);
  if (!c || !c->wait_for_line(line, std::chrono::seconds(90))) return std::nullopt;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  c->signal(SIGTERM);
  c->wait(std::chrono::seconds(30));
  return seconds;
}

void BM_ProcessStartToOperatorWindow(benchmark::State& s) {
  auto x = XDisplay::start();
  if (!x) {
    s.SkipWithError(x.error().c_str());
    return;
  }
  const fs::path home = fs::temp_directory_path() / ("vantora-window-bench-" + std::to_string(getpid()));
  const std::vector<std::string> program = {std::string(VANTORA_BINARY_DIR) + "/app/main/vantora"};
  const std::vector<std::string> peer = {std::string(VANTORA_BINARY_DIR) + "/bench/main/bench_minimal_webkit_window"};
  size_t failed = 0;
  auto turn = [&](const std::vector<std::string>& argv, const std::string& line) {
    auto t = start_until(argv, line, x->name(), home);
    if (!t) ++failed;
    return t.value_or(0);
  };
  // One start of each first: the files they read come into the page cache.
  turn(program, "vantora: core answered pong");
  turn(peer, "minimal window: page answered");
  std::vector<vb::PairTimes> pairs;
  for (auto _ : s)
    pairs = vb::interleaved_pairs(
        PAIRS, [&] { return turn(program, "vantora: core answered pong"); },
        [&] { return turn(peer, "minimal window: page answered"); });
  fs::remove_all(home);
  if (failed) {
    s.SkipWithError("a window did not come up");
    return;
  }
  std::vector<double> ours, theirs;
  for (const auto& p : pairs) {
    ours.push_back(p.program_s * 1e3);
    theirs.push_back(p.peer_s * 1e3);
  }
  const auto ratio = vb::time_ratios(pairs);
  s.counters["program_ms"] = vb::quantile(ours, 0.5);
  s.counters["minimal_ms"] = vb::quantile(theirs, 0.5);
  vb::set_spread(s, "ratio_to_minimal", ratio);
  vb::set_target(s, "<= 1.1x a minimal WebKitGTK window", ratio.median <= 1.1);
}
BENCHMARK(BM_ProcessStartToOperatorWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
