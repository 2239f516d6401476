#pragma once
// The main of a benchmark that times the program's own paths: the heap is
// first set up as the program sets it up at start.
#include <benchmark/benchmark.h>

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
