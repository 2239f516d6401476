// The web overlay's /state under the load a video mixer room makes, with the
// shipped limits (64 connections, 16 per address, 5 s):
//
// - BM_StateFromOneAddress: wrk with 16 connections from one address, keep-
//   alive off (the overlay closes every connection), against the overlay and
//   against nginx serving the same body with the same headers, in
//   interleaved rounds (who goes first alternates). Reports the median of
//   the round ratios with their range, and every answer that was not 2xx
//   (the overlay must give none: no 503 for a client that reconnects).
// - BM_SlowClients: 64 clients sending a byte a second from four loopback
//   addresses, reconnecting whenever they are dropped, while a normal client
//   makes 200 requests; all 200 must be answered 200.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "app/net/http_server.h"
#include "app/overlay/overlay.h"
#include "app/overlay/overlay_settings.h"
#include "bench/common/paired.h"

namespace {

using namespace vantora;
using nlohmann::json;

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool have(const char* program) { return !capture(std::string("command -v ") + program + " 2>/dev/null").empty(); }

// The settings folder of this run, removed when the process ends.
struct SettingsFolder {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench-net-settings-" + std::to_string(getpid()));
  SettingsFolder() { std::filesystem::create_directories(dir); }
  ~SettingsFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void set_display() {
  overlay::OverlayDisplaySnapshot s;
  s.mode = "lower-third";
  s.verse = json{{"text", "For God so loved the world, that he gave his only begotten Son, that whosoever believeth "
                          "in him should not perish, but have everlasting life."},
                 {"reference", {{"book", "John"}, {"chapter", 3}, {"verseStart", 16}, {"raw", "john three sixteen"}}},
                 {"translation", "KJV"},
                 {"translationLabel", "King James Version"},
                 {"timestamp", 1700000000000}};
  s.highlights = {{0, 7}, {20, 28}};
  overlay::overlay_set_display_snapshot(s);
  // The theme comes from a settings.json through the settings source, as
  // the program wires it.
  static const SettingsFolder folder;
  std::ofstream(folder.dir / "settings.json")
      << json{{"display_theme",
               {{"backgroundMode", "gradient"}, {"backgroundColor", "#000"}, {"gradientFrom", "#0f172a"},
                {"gradientTo", "#1e1b4b"}, {"gradientAngle", 135}, {"textColor", "#ffffff"},
                {"fontFamily", "Georgia, serif"}, {"fontSize", 64}, {"textAlign", "center"},
                {"textShadow", true}, {"highlightColor", "#facc15"}, {"highlightTextColor", "#000"}}}}
             .dump();
  overlay::overlay_set_theme_source(overlay::overlay_theme_from_settings(
      [file = folder.dir / "settings.json"]() -> Result<std::filesystem::path> { return file; }));
}

struct Nginx {
  std::filesystem::path dir;
  uint16_t port = 0;
  bool running = false;
};

uint16_t free_port() {
  auto l = net::TcpListener::bind("127.0.0.1", 0);
  return l ? l->port() : 0;
}

// The same body and the same headers as the overlay's /state (nginx adds
// only Server and Date); every connection closed after its answer.
std::optional<Nginx> start_nginx(const std::string& body) {
  Nginx n;
  n.dir = std::filesystem::temp_directory_path() / ("bench-net-nginx-" + std::to_string(getpid()));
  std::filesystem::create_directories(n.dir / "www");
  std::ofstream(n.dir / "www" / "state") << body;
  n.port = free_port();
  const std::string d = n.dir.string();
  std::ofstream(n.dir / "nginx.conf")
      << "daemon on; worker_processes auto; pid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log;\n"
      << "events { worker_connections 1024; }\n"
      << "http { access_log off; keepalive_timeout 0; server_tokens off; etag off; max_ranges 0;\n"
      << "  client_body_temp_path " << d << "/t1; proxy_temp_path " << d << "/t2;\n"
      << "  fastcgi_temp_path " << d << "/t3; uwsgi_temp_path " << d << "/t4; scgi_temp_path " << d << "/t5;\n"
      << "  server { listen 127.0.0.1:" << n.port << "; root " << d << "/www;\n"
      << "    location / { default_type application/json; add_header Last-Modified \"\";\n"
      << "      add_header Access-Control-Allow-Origin *; add_header Cache-Control no-store; } } }\n";
  capture("nginx -p " + d + " -c " + d + "/nginx.conf 2>&1");
  for (int i = 0; i < 200 && !std::filesystem::exists(n.dir / "nginx.pid"); ++i) usleep(10'000);
  if (!std::filesystem::exists(n.dir / "nginx.pid")) return std::nullopt;
  n.running = true;
  return n;
}

void stop_nginx(const Nginx& n) {
  capture("nginx -p " + n.dir.string() + " -c " + (n.dir / "nginx.conf").string() + " -s stop 2>&1");
  for (int i = 0; i < 200 && std::filesystem::exists(n.dir / "nginx.pid"); ++i) usleep(10'000);
  std::filesystem::remove_all(n.dir);
}

struct WrkRun {
  double requests_per_s = 0;
  long requests = 0;
  long non_2xx = 0;
  long socket_errors = 0;
};

// wrk runs in a session of its own. The kernel shares the processor out
// between sessions first (autogroups): nginx, a daemon, has a session of its
// own, while this process's session holds the overlay; wrk in this session
// would halve the overlay's share on a busy machine and leave nginx's whole.
WrkRun run_wrk(uint16_t port, int seconds) {
  std::string text = capture("setsid -w wrk -t2 -c16 -d" + std::to_string(seconds) + "s -H 'Connection: close' http://127.0.0.1:" +
                             std::to_string(port) + "/state 2>&1");
  WrkRun r;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) r.requests_per_s = std::stod(m[1]);
  if (std::regex_search(text, m, std::regex(R"((\d+) requests in)"))) r.requests = std::stol(m[1]);
  if (std::regex_search(text, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))"))) r.non_2xx = std::stol(m[1]);
  if (std::regex_search(text, m, std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))")))
    r.socket_errors = std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
  return r;
}

// The answer's body, to check that both serve the same document.
std::string body_of(uint16_t port) {
  auto raw = net::tcp_exchange("127.0.0.1", port, "GET /state HTTP/1.1\r\nHost: x\r\n\r\n");
  if (!raw) return {};
  size_t end = raw->find("\r\n\r\n");
  return end == std::string::npos ? std::string() : raw->substr(end + 4);
}

// Short rounds, many of them: the two halves of a pair are then close in
// time, and a machine whose load moves (other builds) moves both.
constexpr int ROUND_SECONDS = 2;

void BM_StateFromOneAddress(benchmark::State& state) {
  if (!have("wrk") || !have("nginx") || !have("setsid")) {
    state.SkipWithError("wrk, nginx and setsid are needed");
    return;
  }
  set_display();
  overlay::overlay_set_listen_for_tests({"127.0.0.1", 0});
  if (!overlay::overlay_start()) {
    state.SkipWithError("the overlay did not start");
    return;
  }
  const uint16_t ours = overlay::overlay_bound_port();
  auto nginx = start_nginx(overlay::overlay_state_document());
  if (!nginx) {
    overlay::overlay_stop();
    state.SkipWithError("nginx did not start");
    return;
  }
  if (const std::string body = body_of(ours); body.empty() || body != body_of(nginx->port)) {
    stop_nginx(*nginx);
    overlay::overlay_stop();
    state.SkipWithError("the two servers do not serve the same document");
    return;
  }
  const int rounds = static_cast<int>(state.range(0));
  std::vector<double> ratios;
  double ours_rps = 0, peer_rps = 0;
  long ours_non_2xx = 0, ours_errors = 0, peer_non_2xx = 0;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      WrkRun a, b;
      if (round % 2 == 0) {
        a = run_wrk(ours, ROUND_SECONDS);
        b = run_wrk(nginx->port, ROUND_SECONDS);
      } else {
        b = run_wrk(nginx->port, ROUND_SECONDS);
        a = run_wrk(ours, ROUND_SECONDS);
      }
      if (a.requests == 0 || b.requests == 0) {
        state.SkipWithError("a run answered nothing");
        break;
      }
      ratios.push_back(a.requests_per_s / b.requests_per_s);
      ours_rps += a.requests_per_s / rounds;
      peer_rps += b.requests_per_s / rounds;
      ours_non_2xx += a.non_2xx;
      ours_errors += a.socket_errors;
      peer_non_2xx += b.non_2xx;
    }
  }
  stop_nginx(*nginx);
  overlay::overlay_stop();
  if (ratios.empty()) return;
  const auto ratio = vantora::bench::spread_of(ratios);
  vantora::bench::set_spread(state, "ratio_to_nginx", ratio);
  vantora::bench::set_target(state, "no answer but 2xx and >= 1.0x nginx",
                             ours_non_2xx + ours_errors == 0 && ratio.median >= 1.0);
  state.counters["ours_req_per_s"] = ours_rps;
  state.counters["nginx_req_per_s"] = peer_rps;
  state.counters["ours_non_2xx"] = static_cast<double>(ours_non_2xx);
  state.counters["ours_socket_errors"] = static_cast<double>(ours_errors);
  std::printf(
      "overlay /state, wrk 16 connections from one address, keep-alive off: ratio to nginx %.2f (range %.2f-%.2f, "
      "%zu rounds), overlay %.0f req/s, nginx %.0f req/s, overlay non-2xx answers %ld, socket errors %ld, nginx "
      "non-2xx %ld\n",
      ratio.median, ratio.low, ratio.high, ratio.n, ours_rps, peer_rps, ours_non_2xx, ours_errors,
      peer_non_2xx);
}
BENCHMARK(BM_StateFromOneAddress)->Arg(12)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SlowClients(benchmark::State& state) {
  set_display();
  overlay::overlay_set_listen_for_tests({"127.0.0.1", 0});
  if (!overlay::overlay_start()) {
    state.SkipWithError("the overlay did not start");
    return;
  }
  const uint16_t port = overlay::overlay_bound_port();
  const int slow_count = 64;
  std::atomic<bool> done{false};
  std::atomic<long> slow_connections{0};
  std::vector<std::thread> slow;
  for (int i = 0; i < slow_count; ++i) {
    slow.emplace_back([&, from = "127.0.0." + std::to_string(1 + i % 4)] {
      while (!done.load()) {
        auto s = net::tcp_connect("127.0.0.1", port, from);
        if (!s) continue;
        ++slow_connections;
        s->write_all("GET /state HTTP/1.1\r\n");
        // A byte a second until the server lets go.
        while (!done.load()) {
          pollfd p{s->fd(), POLLIN, 0};
          if (::poll(&p, 1, 1000) != 0) break;  // answered (busy or too slow) or closed
          if (!s->write_all("X")) break;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let them fill every place
  int ok = 0, busy = 0, other = 0;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      // A video mixer polls every 50 ms, from an address of its own and
      // from one the slow clients share.
      auto answer = net::tcp_exchange("127.0.0.1", port, "GET /state HTTP/1.1\r\n\r\n", i % 2 ? "127.0.0.9" : "127.0.0.2");
      if (answer && answer->starts_with("HTTP/1.1 200 ")) ++ok;
      else if (answer && answer->starts_with("HTTP/1.1 503 ")) ++busy;
      else ++other;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  done = true;
  for (auto& t : slow) t.join();
  overlay::overlay_stop();
  state.counters["normal_ok"] = ok;
  state.counters["normal_busy"] = busy;
  state.counters["normal_failed"] = other;
  state.counters["slow_connections"] = static_cast<double>(slow_connections.load());
  std::printf("overlay /state with 64 slow clients over 4 addresses: normal client %d/200 answered 200 (%d busy, %d "
              "failed), %ld slow connections made\n",
              ok, busy, other, slow_connections.load());
}
BENCHMARK(BM_SlowClients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
