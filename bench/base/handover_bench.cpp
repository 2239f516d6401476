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

// Ping-pong through two queues of kind Q; send/recv/stop adapt its API.
template <class Q, class Send, class Recv, class Stop>
void ping_pong(benchmark::State& state, Send send, Recv recv, Stop stop) {
  Q out, back;
  std::thread echo([&] {
    while (auto v = recv(out)) send(back, *v);
  });
  int64_t i = 0;
  for (auto _ : state) {
    send(out, i++);
    benchmark::DoNotOptimize(recv(back));
  }
  stop(out);
  echo.join();
  per_handover(state);
}

void BM_ChannelHandover(benchmark::State& state) {
  ping_pong<Channel<int64_t>>(
      state, [](Channel<int64_t>& q, int64_t v) { q.send(v); }, [](Channel<int64_t>& q) { return q.recv(); },
      [](Channel<int64_t>& q) { q.close(); });
}
BENCHMARK(BM_ChannelHandover)->UseRealTime();

void BM_SlotHandover(benchmark::State& state) {
  ping_pong<Slot<int64_t>>(
      state, [](Slot<int64_t>& q, int64_t v) { q.put(v); }, [](Slot<int64_t>& q) { return q.take(); },
      [](Slot<int64_t>& q) { q.stop(); });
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
