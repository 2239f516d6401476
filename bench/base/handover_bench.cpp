// Hand-over latency between two threads: a value goes out through one
// Channel (or Slot) and an echo thread sends it back through another, so one
// iteration is two hand-overs. "per_handover" is the figure to watch.
#include <benchmark/benchmark.h>

#include <thread>

#include "app/base/channel.h"
#include "app/base/runtime.h"

namespace vantora::base {
namespace {

void per_handover(benchmark::State& state) {
  state.counters["per_handover"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 2, benchmark::Counter::kIsRate |
                                                                           benchmark::Counter::kInvert);
}

void BM_ChannelHandover(benchmark::State& state) {
  Channel<int64_t> out, back;
  std::thread echo([&] {
    while (auto v = out.recv()) back.send(*v);
  });
  int64_t i = 0;
  for (auto _ : state) {
    out.send(i++);
    benchmark::DoNotOptimize(back.recv());
  }
  out.close();
  echo.join();
  per_handover(state);
}
BENCHMARK(BM_ChannelHandover)->UseRealTime();

void BM_SlotHandover(benchmark::State& state) {
  Slot<int64_t> out, back;
  std::thread echo([&] {
    while (auto v = out.take()) back.put(*v);
  });
  int64_t i = 0;
  for (auto _ : state) {
    out.put(i++);
    benchmark::DoNotOptimize(back.take());
  }
  out.stop();
  echo.join();
  per_handover(state);
}
BENCHMARK(BM_SlotHandover)->UseRealTime();

// Peer figure for the two above: a task spawned and joined from another
// thread is also two hand-overs (start on a worker, result back).
Task<int64_t> echo_task(int64_t v) { co_return v; }

void BM_RuntimeSpawnJoin(benchmark::State& state) {
  Runtime rt(RuntimeOptions{"bench", 2, 1, nullptr});
  int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rt.spawn(echo_task(i++)).join());
  per_handover(state);
}
BENCHMARK(BM_RuntimeSpawnJoin)->UseRealTime();

}  // namespace
}  // namespace vantora::base

BENCHMARK_MAIN();
