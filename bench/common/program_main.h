#pragma once
// The main of a benchmark that times the program's own paths: the heap is
// first set up as the program sets it up at start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "app/base/heap.h"

namespace vantora::bench {

inline int run_benchmarks(int argc, char** argv) {
  vantora::base::keep_freed_heap();
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}

// Takes "<flag>=N" out of the arguments before Google Benchmark reads them
// (it refuses flags it does not know): N, at least 1, into `into`.
inline void take_count_flag(int& argc, char** argv, std::string_view flag, int& into) {
  const std::string prefix = std::string(flag) + "=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(prefix)) {
      into = std::max(1, std::atoi(argv[i] + prefix.size()));
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
}

// The same main for a benchmark with flags of its own: `own_flag` is asked
// about each argument first and answers true for one it took; the rest go
// to Google Benchmark.
inline int bench_main_with_flags(int argc, char** argv, const std::function<bool(std::string_view)>& own_flag) {
  int kept = 1;
  for (int i = 1; i < argc; ++i)
    if (!own_flag(argv[i])) argv[kept++] = argv[i];
  return run_benchmarks(kept, argv);
}

}  // namespace vantora::bench

#define VANTORA_BENCH_MAIN() \
  int main(int argc, char** argv) { return vantora::bench::run_benchmarks(argc, argv); }
