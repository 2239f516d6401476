// The update download: a 50 MB package from loopback through the updater
// (one progress event per chunk, the signature checked: BLAKE2b-512 and
// Ed25519), against a bare libcurl download of the same package into memory,
// taking turns. Reports the time ratio and the peak memory the download
// adds (the process's high-water mark, reset before each turn), which
// should stay near one copy of the package (measured in a child process).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/api/test_signer.h"
#include "app/api/updater.h"
#include "bench/common/memory.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "tests/fake_cloud/fake_cloud.h"

namespace {

using namespace vantora;
using testing::CloudAnswer;

constexpr size_t PACKAGE_BYTES = 50u << 20;

// Incompressible, like a compressed package.
std::string package_bytes(uint64_t seed) {
  std::string s(PACKAGE_BYTES, '\0');
  uint64_t x = seed | 1;
  for (size_t i = 0; i + 8 <= s.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&s[i], &x, 8);
  }
  return s;
}

size_t on_body(char* d, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, s * n);
  return s * n;
}

void BM_UpdateDownload50MB(benchmark::State& state) {
  testing::FakeCloud cloud;
  api::TestSigner signer;
  const std::string package = package_bytes(7);
  cloud.on("GET", "/pkg.zip", CloudAnswer::text(200, "application/zip", package));

  api::UpdaterConfig c;
  c.endpoint = cloud.base_url() + "/u";
  c.pubkey = signer.public_key_file_b64();
  c.http = std::make_shared<net::HttpClient>();
  auto updater = api::Updater::make(c);
  const api::OfferedUpdate offered{"9.0.0", std::nullopt, signer.signature_b64(package), cloud.base_url() + "/pkg.zip"};

  bool ok = updater.has_value();
  std::vector<double> peak_extra_mb;
  size_t events = 0;
  std::vector<bench::PairTimes> pairs;
  for (auto _ : state) {
    pairs = bench::interleaved_pairs(
        6,
        [&] {
          size_t turn_events = 0;
          uint64_t seen = 0;
          std::expected<std::string, std::string> got;
          const double s = bench::seconds_of([&] {
            got = updater->download(offered, [&](size_t n, std::optional<uint64_t> total) {
              ++turn_events;
              seen += n;
              ok = ok && total == PACKAGE_BYTES;
            });
          });
          ok = ok && got && got->size() == PACKAGE_BYTES && seen == PACKAGE_BYTES;
          events = turn_events;
          return s;
        },
        [&] {
          std::string body;
          CURL* h = curl_easy_init();
          const std::string url = cloud.base_url() + "/pkg.zip";
          curl_easy_setopt(h, CURLOPT_URL, url.c_str());
          curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
          curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
          curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1");
          const double s = bench::seconds_of([&] { ok = curl_easy_perform(h) == CURLE_OK && ok; });
          curl_easy_cleanup(h);
          ok = ok && body.size() == PACKAGE_BYTES;
          return s;
        });
  }
  for (int i = 0; i < 3; ++i) {
    // A client of its own in the child: the parent's connections stay out of it.
    peak_extra_mb.push_back(bench::peak_extra_mb_in_child([&] {
      api::UpdaterConfig own = c;
      own.http = std::make_shared<net::HttpClient>();
      auto u = api::Updater::make(own);
      if (!u) return false;
      auto got = u->download(offered, [](size_t, std::optional<uint64_t>) {});
      return got && got->size() == PACKAGE_BYTES;
    }));
    ok = ok && peak_extra_mb.back() > 0;
  }
  if (!ok) {
    state.SkipWithError("a download was not whole or not verified");
    return;
  }
  const auto peak = bench::spread_of(peak_extra_mb);
  state.counters["progress_events"] = static_cast<double>(events);
  bench::set_spread(state, "time_vs_bare_curl", bench::time_ratios(pairs));
  bench::set_spread(state, "peak_extra_mb", peak);
  bench::set_target(state, "50 MB package: peak memory at most 1.5 times the package", peak.high <= 75.0);
}
BENCHMARK(BM_UpdateDownload50MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
