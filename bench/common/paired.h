#pragma once
// Side-by-side timing shared by the benchmarks: the program and its peer take
// turns on the same input (pair k runs the program first when k is even and
// the peer first when it is odd), and a ratio is the median of the pairs'
// ratios, reported with the lowest and highest pair. A machine that gets
// busier half-way through then moves both sides of a pair, not one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::bench {

struct PairTimes {
  double program_s = 0;
  double peer_s = 0;
};

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
  size_t n = 0;
};

// Each callable does one turn and answers the seconds it took (so a side may
// leave its own set-up out, or report the time a peer process measured).
PairTimes timed_pair(bool program_first, const std::function<double()>& program, const std::function<double()>& peer);
// `pairs` pairs, the program first in the even ones.
std::vector<PairTimes> interleaved_pairs(size_t pairs, const std::function<double()>& program,
                                         const std::function<double()>& peer);

// The benchmark's iterations, each `pairs` interleaved pairs; answers the
// last iteration's pairs.
std::vector<PairTimes> pairs_each_iteration(benchmark::State& state, size_t pairs,
                                            const std::function<double()>& program,
                                            const std::function<double()>& peer);

// Median with the smallest and largest value; all zero for no values.
Spread spread_of(std::vector<double> values);
// program time ÷ peer time per pair (below 1: the program is faster).
Spread time_ratios(const std::vector<PairTimes>& pairs);
// peer time ÷ program time per pair (how many times faster the program is).
Spread speed_ratios(const std::vector<PairTimes>& pairs);

// The value at quantile q (0..1) of the samples, nearest rank.
double quantile(std::vector<double> samples, double q);

// Seconds f() takes.
template <class F>
double seconds_of(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor seconds used so far by the whole process, and by the calling
// thread (to take a helper thread's share out of the process's).
double process_cpu_s();
double thread_cpu_s();

// Counts turns that produced the wrong result; `report` turns any into the
// benchmark's error, so a broken path cannot look fast.
struct Checks {
  size_t failed = 0;
  void expect(bool ok) { failed += !ok; }
  bool report(benchmark::State& state) const {
    if (failed) state.SkipWithError("a turn produced the wrong result");
    return failed == 0;
  }
};

// Counters "<name>", "<name>_low", "<name>_high" and "<name>_pairs", which
// bench/run.sh prints as one figure "median (low–high)".
void set_spread(benchmark::State& state, const std::string& name, const Spread& s);

// The label bench/run.sh shows beside the figures: "target <text>: met" or
// "... : NOT met".
void set_target(benchmark::State& state, std::string_view target, bool met, std::string_view note = {});

}  // namespace vantora::bench
