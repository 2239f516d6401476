// The cloud API client on loopback against the fake cloud service:
// - how many connections 100 sequential calls open (target: at most two);
// - what send_core adds per call over a bare libcurl handle that keeps its
//   connection, the two taking turns on the same varied calls.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>
#include <vector>

#include "app/api/client.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "platform/keychain_fake.h"
#include "tests/fake_cloud/fake_cloud.h"

namespace {

using namespace vantora;
using testing::CloudAnswer;
using testing::CloudRequest;

// Sends one fixed list of 100 calls to a fake cloud, first to count connections, then to compare
// the program's client with a bare libcurl handle. The server answers with the length of the body
// it received, and both callers check that answer, so a lost or cut body fails the benchmark. The
// routes must be registered before the first call. For the timing, server, client and peer outlive
// all the turns, so both sides can keep their connections.
struct Call {
  std::string method;
  std::string path;
  std::optional<std::string> body;
};

// Calls like the program's: small GETs, credential POSTs, bodies up to 64 KiB.
std::vector<Call> varied_calls() {
  std::vector<Call> calls;
  for (int i = 0; i < 100; ++i) {
    switch (i % 4) {
      case 0: calls.push_back({"GET", "/api/v1/auth/me", std::nullopt}); break;
      case 1: calls.push_back({"POST", "/api/v1/tokens/transcription", R"({"accepts":["assemblyai","deepgram"]})"}); break;
      // This case gets i of 2, 6, 10 and so on, so the shift is 2, 6, 0, 4 or 8 and the bodies are
      // 400, 6400, 100, 1600 and 25600 bytes.
      case 2: calls.push_back({"PATCH", "/api/v1/echo", std::string(static_cast<size_t>(100 << (i % 10)), 'x')}); break;
      // The last digit runs from 1 to 9, so the zero before it gives a two-digit day.
      default: calls.push_back({"GET", "/api/v1/naveport/service-plans?from=2024-01-0" + std::to_string(i % 9 + 1), std::nullopt});
    }
  }
  return calls;
}

// Answers every call with its body's length, so each turn can check its answer.
void serve_lengths(testing::FakeCloud& cloud) {
  auto answer = [](const CloudRequest& r) { return CloudAnswer::json(200, "{\"n\":" + std::to_string(r.body.size()) + "}"); };
  for (const auto& [m, p] : {std::pair{"GET", "/api/v1/auth/me"}, {"POST", "/api/v1/tokens/transcription"},
                             {"PATCH", "/api/v1/echo"}, {"GET", "/api/v1/naveport/service-plans"}})
    cloud.on(m, p, answer);
}

// A call without a body expects a length of 0, as the server counts an empty body.
std::string expected_body(const Call& c) { return "{\"n\":" + std::to_string(c.body ? c.body->size() : 0) + "}"; }

// Each client gets its own context and HttpClient. The tokens are saved before any call; the bare
// peer sends the same access token by hand.
api::ApiClient bench_client(const testing::FakeCloud& cloud) {
  auto ctx = std::make_shared<api::CloudContext>(std::make_shared<platform::FakeKeychain>());
  ctx->sign_in.save_sign_in_tokens("access-token", "refresh-token");
  return api::api_client_for(cloud.base_url(), ctx, std::make_shared<net::HttpClient>());
}

bool program_call(const api::ApiClient& client, const Call& c) {
  api::ApiRequest req;
  req.method = c.method;
  req.path = c.path;
  req.body = c.body;
  auto a = api::send_core(client, req);
  return a && a->status == 200 && a->body == expected_body(c);
}

// libcurl takes any returned count other than the one it passed as a write error and ends the
// transfer.
size_t on_body(char* d, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, s * n);
  return s * n;
}

// The peer: one libcurl easy handle kept for every call (its own connection
// cache), the same headers set by hand.
class BareCurl {
 public:
  BareCurl() : h_(curl_easy_init()) {}
  ~BareCurl() { curl_easy_cleanup(h_); }
  bool call(const std::string& base, const Call& c) {
    std::string body;
    curl_slist* hs = curl_slist_append(nullptr, "Content-Type: application/json");
    hs = curl_slist_append(hs, "Authorization: Bearer access-token");
    // An empty value removes the Expect header, which libcurl may add to larger bodies and then
    // wait for the server's go-ahead.
    hs = curl_slist_append(hs, "Expect:");
    const std::string url = base + c.path;
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    // libcurl does not copy the list, so it is freed only after the transfer.
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, hs);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body);
    // Keeps a proxy set in the environment out of the loopback calls.
    curl_easy_setopt(h_, CURLOPT_NOPROXY, "127.0.0.1");
    if (c.method == "GET") {
      // Options stay on the kept handle: without this reset a GET after a PATCH would still be
      // sent as PATCH.
      curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
    } else {
      // Expects a body on every call other than GET, as varied_calls provides. The size is given
      // so libcurl does not look for a terminating zero, and the bytes are not copied, so c must
      // outlive the transfer.
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c.body->size()));
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, c.body->data());
      // POSTFIELDS already makes the request a POST. PATCH changes just the method's name, and
      // null clears the name an earlier PATCH left.
      curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, c.method == "POST" ? nullptr : c.method.c_str());
    }
    CURLcode rc = curl_easy_perform(h_);
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(hs);
    return rc == CURLE_OK && status == 200 && body == expected_body(c);
  }

 private:
  CURL* h_;
};

void BM_HundredSequentialCallsConnections(benchmark::State& state) {
  const auto calls = varied_calls();
  uint64_t connections = 0;
  for (auto _ : state) {
    // A new server for each iteration starts the connection count from zero; the count reported is
    // the last iteration's.
    testing::FakeCloud fresh;
    serve_lengths(fresh);
    auto client = bench_client(fresh);
    for (const auto& c : calls) {
      if (!program_call(client, c)) {
        state.SkipWithError("a call was not answered as expected");
        return;
      }
    }
    connections = fresh.connections_accepted();
  }
  state.counters["connections_per_100_calls"] = static_cast<double>(connections);
  bench::set_target(state, "100 sequential calls open at most 2 connections", connections <= 2);
}
BENCHMARK(BM_HundredSequentialCallsConnections)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PerCallOverheadAgainstBareCurl(benchmark::State& state) {
  testing::FakeCloud cloud;
  serve_lengths(cloud);
  const auto calls = varied_calls();
  auto client = bench_client(cloud);
  BareCurl peer;
  bool ok = true;
  std::vector<bench::PairTimes> pairs;
  for (auto _ : state) {
    pairs = bench::interleaved_pairs(
        30,
        [&] {
          return bench::seconds_of([&] {
            // The call stands before "&& ok" so that it is still made after an earlier failure,
            // and every turn does the same work.
            for (const auto& c : calls) ok = program_call(client, c) && ok;
          });
        },
        [&] {
          return bench::seconds_of([&] {
            for (const auto& c : calls) ok = peer.call(cloud.base_url(), c) && ok;
          });
        });
  }
  // Checked after the timing, since one wrong answer makes the comparison meaningless.
  if (!ok) {
    state.SkipWithError("a call was not answered as expected");
    return;
  }
  std::vector<double> per_call_us;
  // The pair's difference spread over its calls, in microseconds: 12 ms against 10 ms over 100
  // calls is 20. It is negative when the program was faster in that pair.
  for (const auto& p : pairs) per_call_us.push_back((p.program_s - p.peer_s) / calls.size() * 1e6);
  bench::set_spread(state, "time_vs_bare_curl", bench::time_ratios(pairs));
  bench::set_spread(state, "added_us_per_call", bench::spread_of(per_call_us));
}
// One iteration, because the body repeats its 30 pairs itself and a further iteration would
// replace them.
BENCHMARK(BM_PerCallOverheadAgainstBareCurl)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
