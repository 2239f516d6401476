// Process start to the operator page usable: the real program, started
// afresh for each turn on one private X server (with a window manager, as on
// a desktop), timed until its operator page is built, has been painted, and
// has answered a key pressed on the keyboard (the first moment an operator
// can use it; the key is pressed once the page says it is painted, and
// again every 20 ms until it answers); side by side with
// bench_minimal_webkit_window, the smallest WebKitGTK 4.1 window whose page
// says when it has been painted and answers a key the same way, started on
// the same server.
// The two take turns, who goes first alternating; each turn has a fresh home
// folder, so neither finds the other's caches. The program traces its start-
// up steps on its standard error; the three that take longest before the
// window answers are printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/paired.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/x_session.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
using vantora::e2e::Child;
using vantora::e2e::XDisplay;
using vantora::e2e::XSession;

constexpr size_t PAIRS = 16;

// One start: its seconds, and the time between one start-up step and the
// next as the program traced them ("from -> to", milliseconds), the first
// from the moment it was started, the last to the line that ended the wait.
struct Turn {
  double seconds = 0;
  std::vector<std::pair<std::string, double>> steps;
};

int64_t monotonic_ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The program's "vantora start-up step <ns> <step>" lines, read against the
// clock the benchmark shares with it (the monotonic one).
std::vector<std::pair<std::string, double>> step_gaps(const std::string& output, int64_t start_ns, int64_t end_ns) {
  std::vector<std::pair<std::string, double>> gaps;
  std::string previous = "started";
  int64_t previous_ns = start_ns;
  const std::string prefix = "vantora start-up step ";
  for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
    size_t eol = output.find('\n', at);
    const size_t from = at + prefix.size();
    std::string line = output.substr(from, eol == std::string::npos ? std::string::npos : eol - from);
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const int64_t ns = std::stoll(line.substr(0, space));
    if (ns > end_ns) break;
    std::string step = line.substr(space + 1);
    gaps.emplace_back(previous + " -> " + step, (ns - previous_ns) / 1e6);
    previous = std::move(step);
    previous_ns = ns;
  }
  gaps.emplace_back(previous + " -> page answered a key", (end_ns - previous_ns) / 1e6);
  return gaps;
}

// What a side prints when its page has been painted, and when it has
// answered a key.
struct Lines {
  std::string painted, answered;
};
const Lines PROGRAM_LINES{"vantora: operator page painted", "vantora: operator page answered a key"};
const Lines PEER_LINES{"minimal window: page painted", "minimal window: page answered a key"};

// Presses a key every 20 ms until `answered` comes (the window takes the
// keyboard from the window manager a moment after it is mapped).
bool answers_a_key(Child& c, XSession& keyboard, const std::string& answered) {
  const size_t from = c.output().size();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (!keyboard.key("Shift_L")) return false;
    if (c.wait_for_line_after(from, answered, std::chrono::milliseconds(20))) return true;
  }
  return false;
}

// Nothing when a line did not come.
std::optional<Turn> start_until(const std::vector<std::string>& argv, const Lines& lines,
                                const std::string& display, XSession& keyboard, const fs::path& home) {
  fs::remove_all(home);
  fs::create_directories(home);
  const auto start = std::chrono::steady_clock::now();
  auto c = Child::start(argv,
                        {{"DISPLAY", display},
                         {"HOME", home.string()},
                         {"XDG_DATA_HOME", (home / "data").string()},
                         {"XDG_CACHE_HOME", (home / "cache").string()},
                         {"XDG_CONFIG_HOME", (home / "config").string()},
                         {"VANTORA_WEBVIEW_CONSOLE", "1"},
                         {"VANTORA_STARTUP_TRACE", "1"}},
                        true);
  if (!c || !c->wait_for_line(lines.painted, std::chrono::seconds(90)) ||
      !answers_a_key(*c, keyboard, lines.answered)) {
    if (c) std::fprintf(stderr, "%s did not come up:\n%s\n", argv[0].c_str(), c->output().c_str());
    return std::nullopt;
  }
  const auto end = std::chrono::steady_clock::now();
  Turn t;
  t.seconds = std::chrono::duration<double>(end - start).count();
  t.steps = step_gaps(c->output(), monotonic_ns(start), monotonic_ns(end));
  c->signal(SIGTERM);
  c->wait(std::chrono::seconds(30));
  return t;
}

// The three steps with the largest median over the program's turns.
void print_largest_steps(const std::vector<std::vector<std::pair<std::string, double>>>& turns) {
  std::map<std::string, std::vector<double>> by_step;
  for (const auto& steps : turns)
    for (const auto& [name, ms] : steps) by_step[name].push_back(ms);
  std::vector<std::pair<double, std::string>> medians;
  for (auto& [name, values] : by_step) medians.emplace_back(vb::quantile(values, 0.5), name);
  std::sort(medians.rbegin(), medians.rend());
  std::printf("largest start-up steps before the operator page answers a key (median of %zu starts):\n", turns.size());
  for (size_t i = 0; i < medians.size() && i < 3; ++i)
    std::printf("  %8.1f ms  %s\n", medians[i].first, medians[i].second.c_str());
  std::fflush(stdout);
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
  auto keyboard = XSession::open(x->name());
  if (!keyboard) {
    s.SkipWithError("cannot open the X server's keyboard");
    return;
  }
  size_t failed = 0;
  std::vector<std::vector<std::pair<std::string, double>>> program_steps;
  auto turn = [&](const std::vector<std::string>& argv, const Lines& lines) {
    auto t = start_until(argv, lines, x->name(), *keyboard, home);
    if (!t) {
      ++failed;
      return 0.0;
    }
    if (&argv == &program) program_steps.push_back(std::move(t->steps));
    return t->seconds;
  };
  // One start of each first: the files they read come into the page cache.
  turn(program, PROGRAM_LINES);
  turn(peer, PEER_LINES);
  program_steps.clear();
  std::vector<vb::PairTimes> pairs;
  for (auto _ : s)
    pairs = vb::interleaved_pairs(
        PAIRS, [&] { return turn(program, PROGRAM_LINES); }, [&] { return turn(peer, PEER_LINES); });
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
  print_largest_steps(program_steps);
  const auto ratio = vb::time_ratios(pairs);
  s.counters["program_ms"] = vb::quantile(ours, 0.5);
  s.counters["minimal_ms"] = vb::quantile(theirs, 0.5);
  vb::set_spread(s, "ratio_to_minimal", ratio);
  vb::set_target(s, "<= 1.2x a minimal WebKitGTK window", ratio.median <= 1.2);
}
BENCHMARK(BM_ProcessStartToOperatorWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
