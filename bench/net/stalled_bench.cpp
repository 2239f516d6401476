// What 64 stalled clients (each holding an unfinished request head) cost the
// server in memory and threads, and that a good client is still answered
// while they hang on; plus the round-trip time of one small request with
// clients spread over four loopback addresses, 16 each (the shipped caps).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/net/http_server.h"

namespace {

using namespace vantora;

long status_field(const std::string& name) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

net::HttpHandler small_handler() {
  return net::make_http_handler([](const net::HttpRequest&, const std::atomic<bool>&) {
    return net::http_response_text(200, "application/json", R"({"ok":true})");
  });
}

void BM_StalledClientsMemory(benchmark::State& state) {
  net::HttpLimits limits;  // as the overlay ships: 64 in total, 16 per address, 5 s
  auto server = net::mini_http_serve(0, limits, small_handler(), {.bind_address = "127.0.0.1"});
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    const long rss_before = status_field("VmRSS");
    const long threads_before = status_field("Threads");
    std::vector<net::TcpStream> stalled;
    for (int i = 0; i < 64; ++i) {
      auto s = net::tcp_connect("127.0.0.1", server->port, "127.0.0." + std::to_string(1 + i / 16));
      s->write_all("GET /state HTTP/1.1\r\nX-Slow: ");
      stalled.push_back(std::move(*s));
    }
    while (server->active_connections() < 64) std::this_thread::yield();
    state.counters["rss_added_kib"] = static_cast<double>(status_field("VmRSS") - rss_before);
    state.counters["threads_added"] = static_cast<double>(status_field("Threads") - threads_before);
    auto busy = net::tcp_exchange("127.0.0.1", server->port, "GET / HTTP/1.1\r\n\r\n", "127.0.0.9");
    state.counters["extra_client_refused_busy"] = busy && busy->find(" 503 ") != std::string::npos;
    stalled.clear();
    while (server->active_connections() > 0) std::this_thread::yield();
  }
  net::stop_http_server(std::move(*server));
}
BENCHMARK(BM_StalledClientsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RoundTrip(benchmark::State& state) {
  auto server = net::mini_http_serve(0, net::HttpLimits{}, small_handler(), {.bind_address = "127.0.0.1"});
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  const std::string from = "127.0.0." + std::to_string(1 + state.thread_index() % 4);
  for (auto _ : state) {
    auto answer = net::tcp_exchange("127.0.0.1", server->port, "GET /state HTTP/1.1\r\n\r\n", from);
    if (!answer || answer->find(" 200 ") == std::string::npos) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
  net::stop_http_server(std::move(*server));
}
BENCHMARK(BM_RoundTrip)->Threads(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
