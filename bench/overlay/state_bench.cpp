// /state under 16 concurrent clients from one address (the shipped
// per-address cap), measured with wrk against the overlay server as the
// program starts it and against nginx serving the same body and headers from
// a file on another loopback port, with keep-alive off on both as the overlay
// closes each connection. The two take turns (who goes first alternating) and
// the ratio is the median of the pairs'; any answer that is not 2xx (a 503 from
// the cap) or a socket error counts as a failure. Then: how fast a waiting
// web-remote long poll is answered after an update.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/net/http_server.h"
#include "app/overlay/overlay.h"
#include "app/overlay/remote.h"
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

struct WrkFigures {
  double requests_per_s = 0;
  double p99_ms = 0;
  long requests = 0;
  long non_2xx = 0;
  long socket_errors = 0;
};

constexpr int CONNECTIONS = 16;

double to_ms(const std::string& value, const std::string& unit) {
  double v = std::stod(value);
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;
}

WrkFigures run_wrk(uint16_t port, const std::string& path) {
  std::string text = capture("wrk -t2 -c" + std::to_string(CONNECTIONS) + " -d2s --latency http://127.0.0.1:" +
                              std::to_string(port) + path + " 2>&1");
  WrkFigures f;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) f.requests_per_s = std::stod(m[1]);
  if (std::regex_search(text, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) f.p99_ms = to_ms(m[1], m[2]);
  if (std::regex_search(text, m, std::regex(R"((\d+) requests in)"))) f.requests = std::stol(m[1]);
  if (std::regex_search(text, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))"))) f.non_2xx = std::stol(m[1]);
  if (std::regex_search(text, m, std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))")))
    f.socket_errors = std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
  return f;
}

void set_display() {
  overlay::OverlayDisplaySnapshot s;
  s.verse = json{{"text", "For God so loved the world, that he gave his only begotten Son, that whosoever believeth "
                          "in him should not perish, but have everlasting life."},
                 {"reference", {{"book", "John"}, {"chapter", 3}, {"verseStart", 16}, {"raw", "john three sixteen"}}},
                 {"translation", "KJV"},
                 {"translationLabel", "King James Version"},
                 {"timestamp", 1700000000000}};
  s.highlights = {{0, 7}, {20, 28}};
  overlay::overlay_set_display_snapshot(s);
  overlay::overlay_set_theme_source([]() -> std::optional<json> {
    json t = {{"backgroundMode", "gradient"}, {"backgroundColor", "#000"}, {"gradientFrom", "#0f172a"},
              {"gradientTo", "#1e1b4b"}, {"gradientAngle", 135}, {"backgroundImage", nullptr},
              {"textColor", "#ffffff"}, {"textBold", false}, {"referenceColor", "#9ca3af"},
              {"referenceFontFamily", nullptr}, {"referenceBold", false}, {"referenceFontSize", 0.5},
              {"referenceAlign", nullptr}, {"referencePosition", "below"}, {"fontFamily", "Georgia, serif"},
              {"fontSize", 64}, {"textAlign", "center"}, {"textOutline", false}, {"textOutlineColor", "#000"},
              {"textOutlineWidth", 2}, {"textShadow", true}, {"textShadowColor", "rgba(0,0,0,0.8)"},
              {"textShadowBlur", 4}, {"textShadowX", 2}, {"textShadowY", 2}, {"textUppercase", false},
              {"highlightColor", "#facc15"}, {"highlightTextColor", "#000"}, {"songBackground", nullptr},
              {"noteBackground", nullptr}};
    return t;
  });
}

struct Nginx {
  std::filesystem::path dir;
  uint16_t port = 0;
  pid_t pid = 0;
};

uint16_t free_port() {
  auto l = net::TcpListener::bind("127.0.0.1", 0);
  return l ? l->port() : 0;
}

std::optional<Nginx> start_nginx(const std::string& body) {
  Nginx n;
  n.dir = std::filesystem::temp_directory_path() / ("bench-nginx-" + std::to_string(getpid()));
  std::filesystem::create_directories(n.dir / "www");
  std::ofstream(n.dir / "www" / "state") << body;
  n.port = free_port();
  std::ofstream(n.dir / "nginx.conf")
      << "daemon on; worker_processes 2; pid " << (n.dir / "nginx.pid").string() << ";\n"
      << "error_log " << (n.dir / "error.log").string() << ";\n"
      << "events { worker_connections 1024; }\n"
      << "http { access_log off; keepalive_timeout 0;\n"
      << "  client_body_temp_path " << n.dir.string() << "/t1; proxy_temp_path " << n.dir.string() << "/t2;\n"
      << "  fastcgi_temp_path " << n.dir.string() << "/t3; uwsgi_temp_path " << n.dir.string() << "/t4;\n"
      << "  scgi_temp_path " << n.dir.string() << "/t5;\n"
      << "  server { listen 127.0.0.1:" << n.port << "; root " << (n.dir / "www").string() << ";\n"
      << "    location / { default_type application/json; add_header Access-Control-Allow-Origin *;\n"
      << "      add_header Cache-Control no-store; } } }\n";
  capture("nginx -p " + n.dir.string() + " -c " + (n.dir / "nginx.conf").string() + " 2>&1");
  for (int i = 0; i < 200 && !std::filesystem::exists(n.dir / "nginx.pid"); ++i) usleep(10'000);
  std::ifstream pidfile(n.dir / "nginx.pid");
  if (!(pidfile >> n.pid)) return std::nullopt;
  return n;
}

void stop_nginx(const Nginx& n) {
  capture("nginx -p " + n.dir.string() + " -c " + (n.dir / "nginx.conf").string() + " -s stop 2>&1");
  for (int i = 0; i < 200 && std::filesystem::exists(n.dir / "nginx.pid"); ++i) usleep(10'000);
  std::filesystem::remove_all(n.dir);
}

constexpr size_t PAIRS = 6;

void BM_StateUnderWrk(benchmark::State& state) {
  if (!have("wrk") || !have("nginx")) {
    state.SkipWithError("wrk or nginx is not installed");
    return;
  }
  set_display();
  // The server exactly as the program starts it (its limits included), on
  // loopback and a free port.
  overlay::overlay_set_listen_for_tests({"127.0.0.1", 0});
  if (auto started = overlay::overlay_start(); !started) {
    state.SkipWithError(started.error().message.c_str());
    return;
  }
  const uint16_t port = overlay::overlay_bound_port();
  auto nginx = start_nginx(overlay::overlay_state_document());
  if (!nginx) {
    overlay::overlay_stop();
    state.SkipWithError("nginx did not start");
    return;
  }
  std::vector<WrkFigures> ours, theirs;
  std::vector<vantora::bench::PairTimes> pairs;
  for (auto _ : state) {
    for (size_t k = 0; k < PAIRS; ++k) {
      // Each side answers its seconds per request, so the time ratio is the
      // inverse of the throughput ratio.
      auto program = [&] {
        ours.push_back(run_wrk(port, "/state"));
        return ours.back().requests_per_s > 0 ? 1 / ours.back().requests_per_s : 0;
      };
      auto peer = [&] {
        theirs.push_back(run_wrk(nginx->port, "/state"));
        return theirs.back().requests_per_s > 0 ? 1 / theirs.back().requests_per_s : 0;
      };
      pairs.push_back(vantora::bench::timed_pair(k % 2 == 0, program, peer));
    }
  }
  stop_nginx(*nginx);
  overlay::overlay_stop();
  long served = 0, failed = 0, peer_failed = 0;
  std::vector<double> ours_rps, ours_p99, peer_rps;
  for (const auto& f : ours) {
    served += f.requests - f.non_2xx;
    failed += f.non_2xx + f.socket_errors;
    ours_rps.push_back(f.requests_per_s);
    ours_p99.push_back(f.p99_ms);
  }
  for (const auto& f : theirs) {
    peer_failed += f.non_2xx + f.socket_errors;
    peer_rps.push_back(f.requests_per_s);
  }
  if (served == 0) {
    state.SkipWithError("wrk got no answer from the overlay");
    return;
  }
  const auto throughput = vantora::bench::speed_ratios(pairs);  // ours ÷ nginx in requests per second
  state.counters["connections"] = CONNECTIONS;
  state.counters["ours_req_per_s"] = vantora::bench::quantile(ours_rps, 0.5);
  state.counters["ours_p99_ms"] = vantora::bench::quantile(ours_p99, 0.5);
  state.counters["ours_failures"] = static_cast<double>(failed);
  state.counters["nginx_req_per_s"] = vantora::bench::quantile(peer_rps, 0.5);
  state.counters["nginx_failures"] = static_cast<double>(peer_failed);
  vantora::bench::set_spread(state, "ratio_to_nginx", throughput);
  vantora::bench::set_target(state, "0 failures (503) and >= 0.8x nginx", failed == 0 && throughput.median >= 0.8);
}
BENCHMARK(BM_StateUnderWrk)->Iterations(1)->Unit(benchmark::kSecond);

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
