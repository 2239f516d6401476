#pragma once
// The main of a benchmark that times the program's own paths: the heap is
// first set up as the program sets it up at start.
#include <benchmark/benchmark.h>

#include <functional>
#include <string_view>

#include "app/base/heap.h"

#define VANTORA_BENCH_MAIN()                                               \
  int main(int argc, char** argv) {                                        \
    vantora::base::keep_freed_heap();                                      \
    ::benchmark::Initialize(&argc, argv);                                  \
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;    \
    ::benchmark::RunSpecifiedBenchmarks();                                 \
    ::benchmark::Shutdown();                                               \
    return 0;                                                              \
  }

namespace vantora::bench {

// The same main for a benchmark with flags of its own: `own_flag` is asked
// about each argument first and answers true for one it took; the rest go
// to Google Benchmark.
inline int bench_main_with_flags(int argc, char** argv, const std::function<bool(std::string_view)>& own_flag) {
  vantora::base::keep_freed_heap();
  int kept = 1;
  for (int i = 1; i < argc; ++i)
    if (!own_flag(argv[i])) argv[kept++] = argv[i];
  argc = kept;
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}

}  // namespace vantora::bench
