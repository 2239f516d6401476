// Pairing requests on loopback, one connection each as a phone makes them,
// against nginx answering a fixed JSON body on the same machine. Both sides
// get the same request; the pairing server decides its ticket ("wrong": the
// whole check runs, no ticket is spent), nginx returns its body. 20 pairs of
// 500 requests: 10,000 per side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/net/tcp.h"
#include "app/phone/pairing.h"
#include "bench/common/nginx.h"
#include "bench/common/paired.h"
#include "bench/common/peer_process.h"

namespace {

using namespace vantora;

constexpr int PAIRS = 20;
constexpr int REQUESTS_PER_TURN = 500;

const std::string BODY =
    R"({"t":"AAAAAAAAAAAAAAAAAAAAAA","code":"ABCD-EFGH","port":17998,"name":"Stage cam","platform":"android"})";

std::string request_bytes() {
  return "POST /pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(BODY.size()) + "\r\nConnection: close\r\n\r\n" + BODY;
}

void BM_PairingRequestsAgainstNginx(benchmark::State& state) {
  phone::PairingEnvironment env;
  env.bind_address = "127.0.0.1";
  env.port = 0;
  env.host_name = [] { return std::string("bench"); };
  env.network = std::make_shared<phone::FakeNetworkProbe>();
  phone::pairing_configure(env);
  auto offer = phone::phone_pairing_start({});
  if (!offer) {
    state.SkipWithError("the pairing server did not start");
    return;
  }
  auto nginx = bench::start_nginx("phone", "",
                                  "location = /pair { default_type application/json; add_header Cache-Control "
                                  "no-store;\n      return 403 '{\"error\":\"wrong\",\"ok\":false}'; }");
  if (!nginx) {
    phone::phone_pairing_stop();
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string bytes = request_bytes();
  bench::Checks checks;
  auto turn = [&](uint16_t port) {
    return bench::seconds_of([&] {
      for (int i = 0; i < REQUESTS_PER_TURN; ++i) {
        auto answer = net::tcp_exchange("127.0.0.1", port, bytes);
        checks.expect(answer && answer->starts_with("HTTP/1.1 403") &&
                      answer->ends_with(R"({"error":"wrong","ok":false})"));
      }
    });
  };
  auto pairs = bench::pairs_each_iteration(
      state, PAIRS, [&] { return turn(offer->port); }, [&] { return turn(nginx->port); });
  bench::stop_nginx(*nginx);
  phone::phone_pairing_stop();
  phone::pairing_configure({});
  if (!checks.report(state)) return;
  bench::set_spread(state, "time_ratio_to_nginx", bench::time_ratios(pairs));
  double ours = 0, peer = 0;
  for (const auto& p : pairs) {
    ours += p.program_s;
    peer += p.peer_s;
  }
  state.counters["ours_us_per_request"] = ours / (PAIRS * REQUESTS_PER_TURN) * 1e6;
  state.counters["nginx_us_per_request"] = peer / (PAIRS * REQUESTS_PER_TURN) * 1e6;
}
BENCHMARK(BM_PairingRequestsAgainstNginx)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
