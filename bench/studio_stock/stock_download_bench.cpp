// The stock download: a 200 MB video from nginx over TLS on loopback, under
// the media host's own name with a test CA, through run_stock_download (the
// partial file, progress events, the sync and the rename, the library entry)
// against `curl -o` of the same file from the same server, taking turns.
// Reports the time ratio and the memory a download adds (the high-water
// mark over the resident size before it, measured in a child process).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/studio/stock/download.h"
#include "app/studio/stock/stock.h"
#include "app/user_db/user_db.h"
#include "bench/common/memory.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "tests/fake_cloud/nginx_files.h"

namespace {

using namespace vantora;
namespace fs = std::filesystem;

constexpr uint64_t FILE_BYTES = 200'000'000;


struct Site {
  fs::path dir;
  testing::NginxFiles& nginx;
  std::string url() const {
    return "https://" + std::string(studio::PEXELS_VIDEO_HOST) + ":" + std::to_string(nginx.port()) + "/v/clip.mp4";
  }
};

struct Turn {
  bool ok = false;
  double seconds = 0;
  uint64_t events = 0;
};

Turn program_turn(const Site& site) {
  const fs::path data = site.dir / "data";
  fs::remove_all(data);
  fs::create_directories(data);
  Turn t;
  auto opened = user_db::open_songs_db(std::nullopt, data / user_db::USER_DB_FILE);
  if (!opened) return t;
  db::Connection db = std::move(opened->user);
  studio::StockDownloadPorts ports;
  ports.library.user_db = [&](const std::function<Result<void>(db::Connection&)>& work) { return work(db); };
  ports.library.folders = library::Folders{data, data / "Videos"};
  ports.library.now_text = [] { return std::string("2026-12-17T07:00:00Z"); };
  ports.http.ca_file = site.nginx.ca_file();
  ports.http.resolve = {{studio::PEXELS_VIDEO_HOST, site.nginx.port(), "127.0.0.1"}};
  ports.progress = [&t](const records::Json&) { ++t.events; };
  const studio::StockDownload item{"pexels:1", "Bench clip", "video", "pexels", site.url(), "Bench"};
  Result<library::LibraryItemView> got;
  t.seconds = bench::seconds_of([&] { got = studio::run_stock_download(ports, item); });
  std::error_code ec;
  t.ok = got && got->exists && fs::file_size(got->path, ec) == FILE_BYTES;
  return t;
}

Turn peer_turn(const Site& site) {
  const fs::path out = site.dir / "peer.mp4";
  const std::string cmd = "curl -sS -f --noproxy '*' --cacert '" + site.nginx.ca_file() + "' --resolve " +
                          studio::PEXELS_VIDEO_HOST + ":" + std::to_string(site.nginx.port()) + ":127.0.0.1 -o '" +
                          out.string() + "' '" + site.url() + "'";
  Turn t;
  int rc = -1;
  t.seconds = bench::seconds_of([&] { rc = std::system(cmd.c_str()); });
  std::error_code ec;
  t.ok = rc == 0 && fs::file_size(out, ec) == FILE_BYTES;
  fs::remove(out, ec);
  return t;
}

void BM_StockDownload200MBAgainstCurl(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("bench-stock-download-" + std::to_string(getpid()));
  fs::remove_all(dir);
  testing::NginxFiles nginx(dir / "nginx", testing::TlsSite{{studio::PEXELS_VIDEO_HOST}, 0});
  fs::create_directories(nginx.root() / "v");
  bench::write_incompressible_file(nginx.root() / "v" / "clip.mp4", FILE_BYTES, 0x9E3779B97F4A7C15ull);
  const Site site{dir, nginx};
  bool ok = nginx.started();
  std::vector<bench::PairTimes> pairs;
  for (auto _ : state) {
    pairs = bench::interleaved_pairs(
        5,
        [&] {
          Turn t = program_turn(site);
          // One event per 512 KiB written (and a piece more): at most 381.
          ok = ok && t.ok && t.events <= FILE_BYTES / studio::STOCK_PROGRESS_STEP_BYTES &&
               t.events >= FILE_BYTES / (studio::STOCK_PROGRESS_STEP_BYTES + (1u << 17));
          return t.seconds;
        },
        [&] {
          Turn t = peer_turn(site);
          ok = ok && t.ok;
          return t.seconds;
        });
  }
  std::vector<double> ours_mb;
  for (int i = 0; i < 2; ++i) {
    ours_mb.push_back(bench::peak_extra_mb_in_child([&] { return program_turn(site).ok; }));
    ok = ok && ours_mb.back() >= 0;
  }
  fs::remove_all(dir);
  if (!ok) {
    state.SkipWithError("a download was not whole");
    return;
  }
  const auto extra = bench::spread_of(ours_mb);
  bench::set_spread(state, "time_vs_curl_o", bench::time_ratios(pairs));
  bench::set_spread(state, "peak_extra_mb", extra);
  bench::set_target(state, "200 MB over TLS: memory added at most 64 MB", extra.high <= 64.0);
}
BENCHMARK(BM_StockDownload200MBAgainstCurl)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

VANTORA_BENCH_MAIN();
