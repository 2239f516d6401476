#pragma once
// The main of a benchmark that times the program's own paths: the heap is
// first set up as the program sets it up at start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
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

}  // namespace vantora::bench

#define VANTORA_BENCH_MAIN() \
  int main(int argc, char** argv) { return vantora::bench::run_benchmarks(argc, argv); }
