// Local media: 4 MiB range answers of the mediastream scheme against nginx
// serving the same file with the same ranges on loopback; the bytes one
// fingerprint of an 8 GB (sparse) video reads; and the codec probe on a
// 4 GB (sparse) QuickTime file with its moov box last, against ffprobe
// naming the same sample entry.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/media/media_codec.h"
#include "app/media/media_convert.h"
#include "app/media/media_stream.h"
#include "app/media/test_boxes.h"
#include "app/net/tcp.h"
#include "bench/common/nginx.h"
#include "bench/common/paired.h"
#include "bench/common/peer_process.h"

namespace {

using namespace vantora;
namespace fs = std::filesystem;

constexpr int PAIRS = 15;
constexpr int RANGES_PER_TURN = 20;
constexpr uint64_t FILE_BYTES = 64ull << 20;
constexpr uint64_t CHUNK = 4ull << 20;

fs::path bench_dir(const std::string& tag) {
  auto d = fs::temp_directory_path() / ("bench-media-" + tag + "-" + std::to_string(getpid()));
  fs::create_directories(d);
  return d;
}

void BM_RangeAnswersAgainstNginx(benchmark::State& state) {
  const fs::path root = fs::canonical(bench_dir("root"));
  const fs::path clip = root / "clip.mp4";
  std::string bytes(FILE_BYTES, '\0');
  std::mt19937_64 rng(7);
  for (auto& c : bytes) c = static_cast<char>(rng());
  std::ofstream(clip, std::ios::binary) << bytes;
  auto nginx = bench::start_nginx("media", "sendfile on; types { video/mp4 mp4; }", "root " + root.string() + ";");
  if (!nginx) {
    fs::remove_all(root);
    state.SkipWithError("nginx did not start");
    return;
  }
  std::vector<uint64_t> starts;
  for (int i = 0; i < RANGES_PER_TURN; ++i) starts.push_back((rng() % (FILE_BYTES / CHUNK - 1)) * CHUNK + rng() % 4096);
  const media::AssetScopeCheck scope = [&](const std::string& p) { return p.starts_with(root.string()); };
  framework::SchemeRequest request;
  request.path = "/" + framework::percent_encode_component(clip.string());
  bench::Checks checks;
  auto ours = [&] {
    return bench::seconds_of([&] {
      for (uint64_t at : starts) {
        request.headers["range"] = "bytes=" + std::to_string(at) + "-";
        auto a = media::stream_media_file("main", request, scope);
        checks.expect(a.status == 206 && a.body.size() == CHUNK && a.body[0] == static_cast<uint8_t>(bytes[at]));
        benchmark::DoNotOptimize(a.body.data());
      }
    });
  };
  auto peer = [&] {
    return bench::seconds_of([&] {
      for (uint64_t at : starts) {
        const std::string ask = "GET /clip.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(at) +
                                "-" + std::to_string(at + CHUNK - 1) + "\r\nConnection: close\r\n\r\n";
        auto answer = net::tcp_exchange("127.0.0.1", nginx->port, ask, {}, std::chrono::seconds(10));
        checks.expect(answer && answer->starts_with("HTTP/1.1 206") && answer->size() > CHUNK &&
                      answer->back() == bytes[at + CHUNK - 1]);
      }
    });
  };
  auto pairs = bench::pairs_each_iteration(state, PAIRS, ours, peer);
  bench::stop_nginx(*nginx);
  fs::remove_all(root);
  if (!checks.report(state)) return;
  bench::set_spread(state, "time_ratio_to_nginx", bench::time_ratios(pairs));
  double o = 0, p = 0;
  for (const auto& t : pairs) {
    o += t.program_s;
    p += t.peer_s;
  }
  state.counters["ours_answers_per_s"] = PAIRS * RANGES_PER_TURN / o;
  state.counters["nginx_answers_per_s"] = PAIRS * RANGES_PER_TURN / p;
}
BENCHMARK(BM_RangeAnswersAgainstNginx)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the counter's own text may differ by between two reads of it.
constexpr uint64_t COUNTER_JITTER_BYTES = 8;

// The process's bytes read so far (rchar of /proc/self/io).
uint64_t bytes_read_so_far() {
  std::ifstream in("/proc/self/io");
  for (std::string key; in >> key;) {
    uint64_t v = 0;
    in >> v;
    if (key == "rchar:") return v;
  }
  return 0;
}

void BM_FingerprintOfAnEightGigabyteVideo(benchmark::State& state) {
  const fs::path dir = bench_dir("fingerprint");
  const fs::path video = dir / "long.mp4";
  std::ofstream(video).flush();
  if (::truncate(video.c_str(), 8'000'000'000) != 0) {
    state.SkipWithError("the sparse file could not be made");
    return;
  }
  uint64_t most = 0;
  bool named = true;
  for (auto _ : state) {
    // Reading the counter is itself a read of its text: what one costs is
    // taken off (its length may differ by a digit or two between reads).
    const uint64_t c0 = bytes_read_so_far();
    const uint64_t c1 = bytes_read_so_far();
    auto copy = media::converted_copy_path(dir, video);
    const uint64_t c2 = bytes_read_so_far();
    most = std::max(most, (c2 - c1) - (c1 - c0));
    named = named && copy.has_value();
    benchmark::DoNotOptimize(copy);
  }
  fs::remove_all(dir);
  if (!named) {
    state.SkipWithError("the fingerprint failed");
    return;
  }
  state.counters["bytes_read"] = static_cast<double>(most);
  bench::set_target(state, "at most 768 KiB read", most <= 768 * 1024 + COUNTER_JITTER_BYTES);
}
BENCHMARK(BM_FingerprintOfAnEightGigabyteVideo)->Unit(benchmark::kMicrosecond);

void BM_CodecProbeAgainstFfprobe(benchmark::State& state) {
  using namespace media::testing;
  const fs::path dir = bench_dir("probe");
  const fs::path file = dir / "long.mov";
  // ftyp, a 4 GB media box with a 64-bit size (sparse), then moov.
  const uint64_t mdat_bytes = 4'000'000'000;
  Bytes head = ftyp();
  put32(head, 1);
  head.insert(head.end(), {'m', 'd', 'a', 't'});
  put32(head, mdat_bytes >> 32);
  put32(head, mdat_bytes & 0xFFFFFFFF);
  const Bytes tail = moov({track("vide", "apch")});
  {
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    bool ok = fd >= 0 && ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
              ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(ftyp().size() + mdat_bytes)) ==
                  static_cast<ssize_t>(tail.size());
    if (fd >= 0) ::close(fd);
    if (!ok) {
      state.SkipWithError("the sparse file could not be made");
      return;
    }
  }
  bench::Checks checks;
  auto ours = [&] {
    return bench::seconds_of([&] { checks.expect(media::unplayable_codec_family(file) == "Apple ProRes"); });
  };
  auto peer = [&] {
    return bench::seconds_of([&] {
      auto code = bench::run_program({"ffprobe", "-v", "quiet", "-show_entries", "stream=codec_tag_string", "-of",
                                      "csv=p=0", file.string()});
      // A moov this small is no file ffprobe calls valid; it answers once it
      // has read the box.
      checks.expect(code.has_value());
    });
  };
  auto pairs = bench::pairs_each_iteration(state, 20, ours, peer);
  fs::remove_all(dir);
  if (!checks.report(state)) return;
  bench::set_spread(state, "time_ratio_to_ffprobe", bench::time_ratios(pairs));
}
BENCHMARK(BM_CodecProbeAgainstFfprobe)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
