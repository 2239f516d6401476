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

struct Nginx {
  std::filesystem::path dir;
  uint16_t port = 0;
};

std::optional<Nginx> start_nginx() {
  Nginx n;
  n.dir = std::filesystem::temp_directory_path() / ("bench-phone-nginx-" + std::to_string(getpid()));
  std::filesystem::create_directories(n.dir);
  {
    auto l = net::TcpListener::bind("127.0.0.1", 0);
    if (!l) return std::nullopt;
    n.port = l->port();
  }
  const std::string d = n.dir.string();
  std::ofstream(n.dir / "nginx.conf")
      << "daemon on; worker_processes 1; pid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log;\n"
      << "events { worker_connections 1024; }\n"
      << "http { access_log off; keepalive_timeout 0; server_tokens off;\n"
      << "  client_body_temp_path " << d << "/t1; proxy_temp_path " << d << "/t2;\n"
      << "  fastcgi_temp_path " << d << "/t3; uwsgi_temp_path " << d << "/t4; scgi_temp_path " << d << "/t5;\n"
      << "  server { listen 127.0.0.1:" << n.port << ";\n"
      << "    location = /pair { default_type application/json; add_header Cache-Control no-store;\n"
      << "      return 403 '{\"error\":\"wrong\",\"ok\":false}'; } } }\n";
  bench::run_program({"nginx", "-p", d, "-c", d + "/nginx.conf"});
  for (int i = 0; i < 200 && !std::filesystem::exists(n.dir / "nginx.pid"); ++i) usleep(10'000);
  if (!std::filesystem::exists(n.dir / "nginx.pid")) return std::nullopt;
  return n;
}

void stop_nginx(const Nginx& n) {
  bench::run_program({"nginx", "-p", n.dir.string(), "-c", (n.dir / "nginx.conf").string(), "-s", "stop"});
  for (int i = 0; i < 200 && std::filesystem::exists(n.dir / "nginx.pid"); ++i) usleep(10'000);
  std::filesystem::remove_all(n.dir);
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
  auto nginx = start_nginx();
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
  stop_nginx(*nginx);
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
