// The day logs against the plainest way of logging the same lines.
// - BM_EnqueueP99WriterStalled: write_diag_log's hand-off (format, count,
//   queue) while the broadcast writer is stuck opening a named pipe nobody
//   reads, against fprintf of the same line into a stdio buffer (/dev/null).
//   Each pair compares the 99th percentile of the per-call times.
// - BM_WriterLinesPerSecond: the broadcast writer draining a queue of
//   formatted lines into its file (size kept, rotation past 2 MiB), against a
//   bare loop of one write(2) per line on a file opened for appending.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/base/clock.h"
#include "app/logs/day_logs.h"
#include "app/logs/line_format.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
namespace vl = vantora::logs;
using vantora::DiagLine;

struct Folder {
  Folder() {
    path = fs::temp_directory_path() / ("vantora-logs-bench-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// What the broadcast log sees in a service: short status lines, longer
// error texts, now and then a multi-line one or one past the 2000 cut.
std::vector<DiagLine> realistic_lines(size_t n, unsigned seed) {
  static const char* targets[] = {"broadcast", "output", "ndi", "ndi-output", "vcam", "audio", "room-sound", "perf"};
  static const char* texts[] = {
      "Recording started: /home/op/Videos/Vantora Recordings/Vantora 2025-03-09 10.30.05.mp4",
      "stream 1 sent 1843 kbit/s, 0 dropped frames, rtt 31 ms",
      "ndi-output present: 1920x1080 at 30000/1001, 0 late frames",
      "room sound: delay 180 ms, underruns 0",
      "perf: frame 33.2 ms (capture 4.1, compose 9.7, encode 12.3)",
      "vcam: shared frame area written, sequence 48211",
  };
  std::mt19937 rng(seed);
  std::vector<DiagLine> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    DiagLine l{1'741'514'400'000 + static_cast<int64_t>(i) * 37, targets[rng() % 8], texts[rng() % 6],
               (rng() % 10) ? "info" : "warn"};
    const unsigned shape = rng() % 50;
    if (shape == 0) l.msg = "encoder error:\n" + std::string(2400, 'e') + "\r\nend";
    if (shape == 1) l.msg += "\n  at output.cpp:214\n  at writer.cpp:88";
    out.push_back(std::move(l));
  }
  return out;
}

void BM_EnqueueP99WriterStalled(benchmark::State& state) {
  Folder folder;
  const fs::path fifo = folder.path / "broadcast.log";
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    state.SkipWithError("no named pipe");
    return;
  }
  vl::LogChannel channel;
  std::thread writer([&] {
    vantora::base::ManualClock clock;
    vl::write_broadcast_log(channel.queue(), folder.path, clock);
  });
  FILE* peer = std::fopen("/dev/null", "w");
  const auto lines = realistic_lines(4000, 11);
  constexpr size_t kBatch = 2000;

  std::vector<vb::PairTimes> pairs;
  std::vector<double> ours_p99;
  std::vector<double> peer_p99;
  uint64_t queued_or_counted = 0;
  long peer_bytes = 0;
  size_t turn = 0;
  std::vector<double> samples(kBatch);
  for (auto _ : state) {
    const size_t offset = (turn * 131) % (lines.size() - kBatch);
    auto ours = [&] {
      for (size_t i = 0; i < kBatch; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        channel.enqueue(lines[offset + i]);
        samples[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      }
      queued_or_counted += kBatch;
      double p = vb::quantile(samples, 0.99);
      ours_p99.push_back(p);
      return p;
    };
    auto bare = [&] {
      for (size_t i = 0; i < kBatch; ++i) {
        const DiagLine& l = lines[offset + i];
        auto t0 = std::chrono::steady_clock::now();
        int n = std::fprintf(peer, "%s [%s] [%s] %s\n", vl::log_time_text(l.ts).c_str(), l.level.c_str(),
                             l.tag.c_str(), l.msg.c_str());
        samples[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peer_bytes += n;
      }
      double p = vb::quantile(samples, 0.99);
      peer_p99.push_back(p);
      return p;
    };
    pairs.push_back(vb::timed_pair(turn % 2 == 0, ours, bare));
    ++turn;
  }
  // Everything past the queue's room was counted, none written, none waited for.
  const uint64_t expected_dropped = queued_or_counted - (vl::LOG_QUEUE_LINES);
  if (channel.dropped() != expected_dropped || peer_bytes <= 0)
    state.SkipWithError("the stalled writer's lines were not all queued or counted");

  // Let the writer go and end.
  channel.queue().close();
  const int rd = ::open(fifo.c_str(), O_RDONLY);
  char buf[65536];
  while (::read(rd, buf, sizeof buf) > 0) {
  }
  writer.join();
  ::close(rd);
  std::fclose(peer);

  state.counters["ours_p99_us"] = vb::spread_of(ours_p99).median * 1e6;
  state.counters["fprintf_p99_us"] = vb::spread_of(peer_p99).median * 1e6;
  vb::set_spread(state, "p99_ours_over_fprintf", vb::time_ratios(pairs));
}
BENCHMARK(BM_EnqueueP99WriterStalled)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_WriterLinesPerSecond(benchmark::State& state) {
  Folder folder;
  const auto source = realistic_lines(20000, 5);
  std::vector<std::string> formatted;
  formatted.reserve(source.size());
  uint64_t bytes = 0;
  for (const auto& l : source) {
    formatted.push_back(vl::format_log_line(l));
    bytes += formatted.back().size();
  }
  const fs::path ours_dir = folder.path / "ours";
  const fs::path peer_file = folder.path / "peer.log";
  fs::create_directories(ours_dir);
  vantora::base::ManualClock clock;

  std::vector<vb::PairTimes> pairs;
  size_t turn = 0;
  bool checked = true;
  for (auto _ : state) {
    auto ours = [&] {
      fs::remove_all(ours_dir);
      fs::create_directories(ours_dir);
      vl::LogChannel channel(formatted.size());
      for (const auto& f : formatted) channel.enqueue_text(f);
      channel.queue().close();
      const double t = vb::seconds_of([&] { vl::write_broadcast_log(channel.queue(), ours_dir, clock); });
      uint64_t written = 0;
      for (const auto& e : fs::directory_iterator(ours_dir)) written += fs::file_size(e.path());
      if (written != bytes) checked = false;
      return t;
    };
    auto bare = [&] {
      fs::remove(peer_file);
      const double t = vb::seconds_of([&] {
        const int fd = ::open(peer_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        for (const auto& f : formatted)
          if (::write(fd, f.data(), f.size()) != static_cast<ssize_t>(f.size())) checked = false;
        ::close(fd);
      });
      if (fs::file_size(peer_file) != bytes) checked = false;
      return t;
    };
    pairs.push_back(vb::timed_pair(turn % 2 == 0, ours, bare));
    ++turn;
  }
  if (!checked) state.SkipWithError("a side did not write every byte");
  std::vector<double> ours_rate, peer_rate;
  for (const auto& p : pairs) {
    ours_rate.push_back(static_cast<double>(formatted.size()) / p.program_s);
    peer_rate.push_back(static_cast<double>(formatted.size()) / p.peer_s);
  }
  state.counters["ours_lines_per_s"] = vb::spread_of(ours_rate).median;
  state.counters["write2_lines_per_s"] = vb::spread_of(peer_rate).median;
  vb::set_spread(state, "ours_over_bare_write", vb::time_ratios(pairs));
}
BENCHMARK(BM_WriterLinesPerSecond)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
