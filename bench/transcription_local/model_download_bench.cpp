// The model download: a 700 MB file from nginx on loopback through
// download_local_model (written piece by piece to the partial file, progress
// events, the SHA-256 check, the move into place), against a bare libcurl
// download of the same file into a file, taking turns. Reports the memory a
// download adds (the high-water mark over the resident size before it,
// measured in a child process so nothing of the parent counts), the
// progress event rate, and the time ratio (ours includes the digest and the
// flush to disk, which the bare download does not do).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/net/http_client.h"
#include "app/shell/digest.h"
#include "app/state/app_state.h"
#include "app/transcription/local/model_download.h"
#include "app/transcription/local/model_files.h"
#include "bench/common/memory.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "tests/fake_cloud/nginx_files.h"

namespace {

using namespace vantora;
namespace fs = std::filesystem;
namespace tl = transcription_local;

constexpr uint64_t FILE_BYTES = 700'000'000;


struct Turn {
  bool ok = false;
  double seconds = 0;
  uint64_t events = 0;
};

Turn program_turn(const fs::path& data, const tl::ModelSource& source) {
  state::AppState app;
  **app.data_dir.lock() = data;
  fs::remove_all(data / "models");
  Turn t;
  tl::ModelDownloadDeps d;
  d.http = std::make_shared<net::HttpClient>();
  d.source = source;
  d.emit = [&t](const tl::ModelProgress&) { ++t.events; };
  d.log = [](const std::string&, const std::string&) {};
  std::expected<void, std::string> got;
  t.seconds = bench::seconds_of([&] { got = tl::download_local_model(app, false, d); });
  std::error_code ec;
  t.ok = got && fs::file_size(data / "models" / tl::DEFAULT_MODEL_FILE, ec) == FILE_BYTES;
  return t;
}

size_t to_file(char* d, size_t s, size_t n, void* u) { return std::fwrite(d, s, n, static_cast<FILE*>(u)) * s; }

Turn peer_turn(const fs::path& out, const std::string& url) {
  Turn t;
  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) return t;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, to_file);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, f);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1");
  CURLcode rc = CURLE_OK;
  t.seconds = bench::seconds_of([&] { rc = curl_easy_perform(h); });
  curl_easy_cleanup(h);
  std::fclose(f);
  std::error_code ec;
  t.ok = rc == CURLE_OK && fs::file_size(out, ec) == FILE_BYTES;
  fs::remove(out, ec);
  return t;
}

void BM_ModelDownload700MB(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("bench-model-download-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  testing::NginxFiles nginx(dir / "nginx");
  const fs::path served = nginx.root() / fs::path(tl::MODEL_DOWNLOAD_PATH).relative_path();
  fs::create_directories(served.parent_path());
  bench::write_incompressible_file(served, FILE_BYTES, 11);
  const tl::ModelSource source{nginx.base_url(), file_sha256_hex(served).value_or("")};
  const std::string url = nginx.base_url() + tl::MODEL_DOWNLOAD_PATH;

  bool ok = nginx.started() && source.sha256.size() == 64;
  bool rate_ok = true;
  std::vector<double> event_rates;
  std::vector<bench::PairTimes> pairs;
  for (auto _ : state) {
    pairs = bench::interleaved_pairs(
        3,
        [&] {
          Turn t = program_turn(dir / "data", source);
          ok = ok && t.ok && t.events >= 2;
          event_rates.push_back(static_cast<double>(t.events) / t.seconds);
          // One per 250 ms at most, and the last one.
          rate_ok = rate_ok && static_cast<double>(t.events) <= t.seconds * 4.0 + 1.0;
          return t.seconds;
        },
        [&] {
          Turn t = peer_turn(dir / "peer.bin", url);
          ok = ok && t.ok;
          return t.seconds;
        });
  }
  std::vector<double> ours_mb, peer_mb;
  for (int i = 0; i < 2; ++i) {
    ours_mb.push_back(bench::peak_extra_mb_in_child([&] { return program_turn(dir / "data", source).ok; }));
    peer_mb.push_back(bench::peak_extra_mb_in_child([&] { return peer_turn(dir / "peer.bin", url).ok; }));
    ok = ok && ours_mb.back() >= 0 && peer_mb.back() >= 0;
  }
  fs::remove_all(dir);
  if (!ok) {
    state.SkipWithError("a download was not whole or not verified");
    return;
  }
  const auto ours = bench::spread_of(ours_mb);
  const auto rate = bench::spread_of(event_rates);
  bench::set_spread(state, "time_vs_bare_curl", bench::time_ratios(pairs));
  bench::set_spread(state, "peak_extra_mb", ours);
  bench::set_spread(state, "peak_extra_mb_bare_curl", bench::spread_of(peer_mb));
  bench::set_spread(state, "progress_events_per_s", rate);
  bench::set_target(state, "700 MB: memory added at most 64 MB, at most one progress event per 250 ms",
                    ours.high <= 64.0 && rate_ok);
}
BENCHMARK(BM_ModelDownload700MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
