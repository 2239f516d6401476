// Container recording throughput:
//  - BM_Append16KiBBlocks: a 64 MiB recording sent as 16 KiB blocks through
//    the recording_append command (dispatcher, the copy into the 1 MiB
//    buffer on the calling thread, the worker for each write of it, registry
//    lock), against plain 16 KiB write(2) calls on a file in the same
//    folder; each side's file must hold every byte;
//  - BM_Mux8Mbit60fps: 10 s of 1280x720 60 fps x264 at 8 Mbit/s with 48 kHz
//    AAC, sent as the page's chunk batches into an encoded recording (MP4
//    fragments to a file), against `ffmpeg -c copy -f mp4 -movflags
//    frag_keyframe+empty_moov` of the same streams (the peer reads the raw
//    streams itself; ours gets them split as the page sends them): processor
//    time, ours ÷ ffmpeg's; both files must hold all 600 frames.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/broadcast/container.h"
#include "app/broadcast/encoded.h"
#include "app/shell/test_process.h"
#include "app/commands/dispatcher.h"
#include "app/commands/registry.h"
#include "app/data_home/data_home.h"
#include "app/records/json.h"
#include "app/state/app_state.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "tests/e2e/recording/page_media.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
namespace vc = vantora::commands;

constexpr size_t BLOCK_BYTES = 16 * 1024;
constexpr size_t BLOCKS = 4096;  // 64 MiB

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
  }
}

vc::Answer invoke(vc::Dispatcher& d, vc::InvokeRequest request) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<vc::Answer> got;
  vc::Invocation inv;
  inv.request = std::move(request);
  inv.responder = vc::Responder([&](vc::Answer a) {
    std::lock_guard<std::mutex> l(m);
    got = std::move(a);
    cv.notify_all();
  });
  must(d.invoke_handler(std::move(inv)), "command not found");
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return got.has_value(); });
  return *got;
}

vc::Answer invoke_json(vc::Dispatcher& d, const std::string& name, const vantora::records::Json& args) {
  vc::InvokeRequest r;
  r.command = name;
  r.body = args;
  return invoke(d, std::move(r));
}

void BM_Append16KiBBlocks(benchmark::State& state) {
  const fs::path root = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / ("broadcast-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "app data");
  vantora::data_home::set_plain_data_folder(root / "home");
  vantora::state::AppState app_state;
  **app_state.data_dir.lock() = root / "app data";
  vc::Registry registry;
  vc::register_recording_commands(registry);
  vc::WorkerPool pool(2, "bench");
  vc::Dispatcher dispatcher(vc::Services{nullptr, &app_state}, pool, std::move(registry));
  const fs::path folder = root / "recordings";
  must(invoke_json(dispatcher, "recordings_set_folder", {{"path", folder.string()}}).ok, "set folder");

  std::vector<uint8_t> block(BLOCK_BYTES);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 13);

  auto ours = [&] {
    auto started = invoke_json(dispatcher, "recording_start", {{"ext", "webm"}});
    must(started.ok, "recording_start");
    const auto answer = *vantora::records::parse_json(started.json);
    const std::string id = answer["id"];
    const fs::path path = answer["path"].get<std::string>();
    const double s = vb::seconds_of([&] {
      for (size_t i = 0; i < BLOCKS; ++i) {
        vc::InvokeRequest r;
        r.command = "recording_append";
        r.body = vc::RawBody(block);
        r.headers.add("x-recording-id", id);
        must(invoke(dispatcher, std::move(r)).ok, "recording_append");
      }
      must(invoke_json(dispatcher, "recording_finish", {{"id", id}}).ok, "recording_finish");
    });
    must(fs::file_size(path) == BLOCK_BYTES * BLOCKS, "recording holds every byte");
    fs::remove(path);
    return s;
  };
  auto peer = [&] {
    const fs::path path = folder / "peer.bin";
    const double s = vb::seconds_of([&] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      must(fd >= 0, "peer open");
      for (size_t i = 0; i < BLOCKS; ++i)
        must(::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()), "peer write");
      ::close(fd);
    });
    must(fs::file_size(path) == BLOCK_BYTES * BLOCKS, "peer file holds every byte");
    fs::remove(path);
    return s;
  };
  for (auto _ : state) {
    const auto pairs = vb::interleaved_pairs(10, ours, peer);
    // Throughput of ours over the peer's (above 1: ours is faster).
    vb::set_spread(state, "throughput_ours_over_write", vb::speed_ratios(pairs));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 10 * BLOCK_BYTES * BLOCKS));
  fs::remove_all(root);
}
BENCHMARK(BM_Append16KiBBlocks)->Iterations(1)->Unit(benchmark::kMillisecond);

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs a program to its end; its processor time (user + system).
double child_cpu_s(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  must(posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0, "ffmpeg start");
  int status = 0;
  rusage ru{};
  must(wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0, "ffmpeg run");
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string read_frames(const fs::path& file) {
  return vantora::testing::run_process({"ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v",
                                        "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file.string()})
      .out;
}

// Ten seconds of 8 Mbit/s 60 fps H.264 (a key frame a second) and AAC, made
// by ffmpeg.
void make_ten_seconds(const fs::path& h264, const fs::path& aac) {
  must(vantora::testing::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=1280x720:rate=60", "-t", "10", "-c:v", "libx264", "-preset",
                                      "veryfast", "-b:v", "8M", "-g", "60", "-bf", "0", "-pix_fmt", "yuv420p",
                                      "-x264-params", "aud=1", "-f", "h264", h264.string()})
               .exit_code == 0,
       "make video");
  must(vantora::testing::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000", "-t", "10", "-ac", "2", "-c:a", "aac",
                                      "-b:a", "160k", "-f", "adts", aac.string()})
               .exit_code == 0,
       "make audio");
}

std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_Mux8Mbit60fps(benchmark::State& state) {
  namespace pm = vantora::broadcast::page_media;
  namespace vbr = vantora::broadcast;
  const fs::path root = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / ("fmp4-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "app data");
  vantora::data_home::set_plain_data_folder(root / "home");
  const vbr::RecordingPlaces places{root / "app data", std::nullopt};
  must(vbr::recordings_set_folder(places, (root / "out").string()).has_value(), "set folder");
  const fs::path h264 = root / "v.h264", aac = root / "a.aac";
  make_ten_seconds(h264, aac);
  std::vector<pm::Chunk> chunks = pm::video_chunks(slurp(h264), 1'000'000, 60);
  must(chunks.size() == 601, "600 frames");
  for (auto& a : pm::audio_chunks(slurp(aac), 1'000'000)) chunks.push_back(std::move(a));
  pm::sort_for_sending(chunks);
  // The page sends about a frame's worth of chunks per call.
  std::vector<pm::Bytes> batches;
  for (size_t at = 0; at < chunks.size(); at += 2)
    batches.push_back(pm::batch_of({chunks.begin() + at, chunks.begin() + std::min(chunks.size(), at + 2)}));

  auto ours = [&] {
    fs::path path;
    const double t0 = process_cpu_s();
    auto started = vbr::encoded_recording_start(places, 1280, 720);
    must(started.has_value(), "encoded_recording_start");
    for (const auto& b : batches) must(vbr::write_encoded_chunks(started->id, b).has_value(), "write_encoded_chunks");
    auto saved = vbr::encoded_recording_finish(started->id);
    must(saved.has_value(), "encoded_recording_finish");
    const double s = process_cpu_s() - t0;
    must(read_frames(*saved) == "600\n", "ours holds 600 frames");
    fs::remove(*saved);
    return s;
  };
  auto peer = [&] {
    const fs::path out = root / "peer.mp4";
    const double s = child_cpu_s({"ffmpeg", "-v", "error", "-y", "-f", "h264", "-framerate", "60", "-i",
                                  h264.string(), "-i", aac.string(), "-c", "copy", "-bsf:a", "aac_adtstoasc", "-f", "mp4", "-movflags",
                                  "frag_keyframe+empty_moov", out.string()});
    must(read_frames(out) == "600\n", "peer holds 600 frames");
    fs::remove(out);
    return s;
  };
  for (auto _ : state) {
    const auto pairs = vb::interleaved_pairs(8, ours, peer);
    vb::set_spread(state, "cpu_ours_over_ffmpeg", vb::time_ratios(pairs));
  }
  fs::remove_all(root);
}
BENCHMARK(BM_Mux8Mbit60fps)->Iterations(1)->Unit(benchmark::kMillisecond);

long resident_bytes() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// A ten-minute encoded recording fed as the page feeds it: the same ten
// seconds of 8 Mbit/s 60 fps video and AAC again and again with the clock
// running on. The process's resident memory must stay within about one group
// of pictures of what it was after the first ten seconds.
void BM_MemoryOverTenMinuteRecording(benchmark::State& state) {
  namespace pm = vantora::broadcast::page_media;
  namespace vbr = vantora::broadcast;
  const fs::path root = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / ("fmp4-long-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "app data");
  vantora::data_home::set_plain_data_folder(root / "home");
  const vbr::RecordingPlaces places{root / "app data", std::nullopt};
  must(vbr::recordings_set_folder(places, (root / "out").string()).has_value(), "set folder");
  const fs::path h264 = root / "v.h264", aac = root / "a.aac";
  make_ten_seconds(h264, aac);
  const pm::Bytes video = slurp(h264), audio = slurp(aac);
  // The largest group of pictures of the input, in bytes.
  size_t gop = 0, run = 0;
  for (const auto& c : pm::video_chunks(video, 0, 60)) {
    if (c.kind != 1) continue;
    if (c.key) run = 0;
    run += c.bytes.size();
    gop = std::max(gop, run);
  }
  constexpr int SEGMENTS = 60;  // 60 × 10 s
  for (auto _ : state) {
    auto started = vbr::encoded_recording_start(places, 1280, 720);
    must(started.has_value(), "encoded_recording_start");
    // Measured from the end of the first ten seconds: by then this loop's
    // own buffers (a segment's chunks and batches) have their full size.
    long idle = 0, most = 0;
    for (int k = 0; k < SEGMENTS; ++k) {
      const uint64_t start_us = 1'000'000 + uint64_t(k) * 10'000'000;
      std::vector<pm::Chunk> chunks;
      // The configurations go once, at the start, as the page sends them.
      for (auto& c : pm::video_chunks(video, start_us, 60))
        if (k == 0 || c.kind != 0) chunks.push_back(std::move(c));
      for (auto& c : pm::audio_chunks(audio, start_us))
        if (k == 0 || c.kind != 2) chunks.push_back(std::move(c));
      pm::sort_for_sending(chunks);
      for (size_t at = 0; at < chunks.size(); at += 2) {
        const auto batch =
            pm::batch_of({chunks.begin() + at, chunks.begin() + std::min(chunks.size(), at + 2)});
        must(vbr::write_encoded_chunks(started->id, batch).has_value(), "write_encoded_chunks");
      }
      if (k == 0) idle = most = resident_bytes();
      most = std::max(most, resident_bytes());
    }
    auto saved = vbr::encoded_recording_finish(started->id);
    must(saved.has_value(), "encoded_recording_finish");
    const std::string packets =
        vantora::testing::run_process({"ffprobe", "-v", "quiet", "-count_packets", "-select_streams", "v",
                                       "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", saved->string()})
            .out;
    must(packets == std::to_string(SEGMENTS * 600) + "\n", "the file holds every frame");
    state.counters["gop_mb"] = double(gop) / 1e6;
    state.counters["growth_mb"] = double(most - idle) / 1e6;
    state.counters["growth_over_gop"] = double(most - idle) / double(gop);
    fs::remove(*saved);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_MemoryOverTenMinuteRecording)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN()
