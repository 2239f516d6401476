// How fast a waiting web-remote long poll is answered after an update. The
// overlay's /state under wrk against nginx is measured in bench/net
// (overlay_load_bench.cpp).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "app/net/tcp.h"
#include "app/overlay/remote.h"

namespace {

using namespace vantora;

// From remote_state_update to the first byte of the waiting poll's answer.
void BM_LongPollWake(benchmark::State& state) {
  auto tokens = std::make_shared<overlay::MemoryTokenStore>();
  const std::string token = overlay::new_remote_token();
  tokens->put(token);
  overlay::RemoteEnvironment env;
  env.tokens = tokens;
  env.bind_address = "127.0.0.1";
  env.port = 0;
  overlay::remote_configure(env);
  if (!overlay::start_remote_server()) {
    state.SkipWithError("remote did not start");
    return;
  }
  const uint16_t port = overlay::remote_bound_port();
  int round = 0;
  double worst_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const uint64_t v = overlay::remote_state_snapshot().version;
    auto s = net::tcp_connect("127.0.0.1", port);
    s->write_all("GET /api/state?t=" + token + "&v=" + std::to_string(v) + " HTTP/1.1\r\n\r\n");
    pollfd p{s->fd(), POLLIN, 0};
    poll(&p, 1, 20);  // let the request reach its wait
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    overlay::remote_state_update("{\"round\":" + std::to_string(++round) + "}");
    poll(&p, 1, 5000);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    worst_ms = std::max(worst_ms, ms);
    state.PauseTiming();
    net::read_to_end(*s, std::chrono::seconds(5));
    state.ResumeTiming();
  }
  state.counters["worst_ms"] = worst_ms;
  overlay::remote_stop();
}
BENCHMARK(BM_LongPollWake)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
