// Browser sign-in on loopback: from the browser's request to the callback
// until auth_login_google has its SignInResult (the listener's answer, the
// tokens stored, the profile read, the account refreshed with its data key).
// The peer makes the same round trips bare: one request on a fresh
// connection (the browser's) and, on one kept libcurl handle, as many GETs
// to the fake cloud as the sign-in made. The ratio is what the sign-in adds.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/api/browser_sign_in.h"
#include "app/state/app_state.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "platform/keychain_fake.h"
#include "tests/fake_cloud/fake_cloud.h"

namespace {

using namespace vantora;
using testing::CloudAnswer;

size_t on_body(char* d, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, s * n);
  return s * n;
}

// One GET; `handle` kept between calls keeps its connection.
bool get(CURL* h, const std::string& url, std::string& body) {
  body.clear();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1");
  long status = 0;
  const bool ok = curl_easy_perform(h) == CURLE_OK;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return ok && status == 200;
}

std::string query_param(const std::string& url, const std::string& key) {
  auto q = api::parse_callback_query(url);
  return q ? api::query_value(*q, key).value_or("") : "";
}

struct SignInBench {
  testing::FakeCloud cloud;
  std::shared_ptr<api::CloudContext> ctx = std::make_shared<api::CloudContext>(std::make_shared<platform::FakeKeychain>());
  api::ApiClient client = api::api_client_for(cloud.base_url(), ctx, std::make_shared<net::HttpClient>());
  state::AppState state;

  SignInBench() {
    cloud.on("GET", api::PROFILE_PATH,
             CloudAnswer::json(200, R"({"user":{"id":"u1","email":"a@b.c","name":"Ann","onboarded":true,)"
                                    R"("church":{"id":"c1","name":"Grace Chapel"}}})"));
    cloud.on("GET", "/api/v1/account/data-key", CloudAnswer::json(200, R"({"key":")" + std::string(64, 'c') + R"("})"));
    cloud.on("GET", "/ping", CloudAnswer::json(200, "{}"));
  }

  // One sign-in; the seconds from the callback request to the result.
  double program_turn(bool& ok) {
    ctx->sign_in.clear_auth_data();
    std::chrono::steady_clock::time_point sent;
    std::thread browser;
    api::BrowserSignInOptions o;
    o.open_browser = [&](const std::string& url) -> std::expected<void, std::string> {
      const std::string callback = "http://127.0.0.1:" + query_param(url, "port") +
                                   "/callback?token=acc-1&refresh=ref-1&state=" + query_param(url, "state");
      browser = std::thread([&sent, callback] {
        CURL* h = curl_easy_init();
        std::string page;
        sent = std::chrono::steady_clock::now();
        get(h, callback, page);
        curl_easy_cleanup(h);
      });
      return {};
    };
    auto result = api::sign_in_with_google(state, [&] { return client; }, o);
    const auto done = std::chrono::steady_clock::now();
    browser.join();
    ok = ok && result && result->success && result->user && result->user->id == "u1";
    return std::chrono::duration<double>(done - sent).count();
  }
};

void BM_CallbackToSignInResult(benchmark::State& state) {
  SignInBench b;
  bool ok = true;
  // How many cloud calls one sign-in makes, for the peer to match.
  const size_t before = b.cloud.requests().size();
  b.program_turn(ok);
  const size_t cloud_calls = b.cloud.requests().size() - before;

  CURL* kept = curl_easy_init();
  std::string body;
  ok = get(kept, b.cloud.base_url() + "/ping", body) && ok;  // the program's client is warm too
  std::vector<bench::PairTimes> pairs;
  for (auto _ : state) {
    pairs = bench::interleaved_pairs(
        40, [&] { return b.program_turn(ok); },
        [&] {
          return bench::seconds_of([&] {
            CURL* fresh = curl_easy_init();
            ok = get(fresh, b.cloud.base_url() + "/ping", body) && ok;
            curl_easy_cleanup(fresh);
            for (size_t i = 0; i < cloud_calls; ++i) ok = get(kept, b.cloud.base_url() + api::PROFILE_PATH, body) && ok;
          });
        });
  }
  curl_easy_cleanup(kept);
  if (!ok) {
    state.SkipWithError("a sign-in did not complete");
    return;
  }
  std::vector<double> ms;
  for (const auto& p : pairs) ms.push_back(p.program_s * 1e3);
  state.counters["cloud_calls_per_sign_in"] = static_cast<double>(cloud_calls);
  bench::set_spread(state, "callback_to_result_ms", bench::spread_of(ms));
  bench::set_spread(state, "time_vs_bare_round_trips", bench::time_ratios(pairs));
  const auto s = bench::spread_of(ms);
  bench::set_target(state, "callback to SignInResult within 50 ms on loopback", s.median < 50.0);
}
BENCHMARK(BM_CallbackToSignInResult)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
