// The room-sound output callback: one 480-frame callback at 44100 → 48000 Hz
// with no allocation inside it (counted), and a minute of audio resampled
// through the callback against sox's `rate -q` on the same samples.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <numbers>
#include <random>

#include "app/capture/room_sound/playback.h"
#include "app/shell/test_process.h"
#include "bench/common/compare.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

// Atomic because operator new can run on any thread, and the count covers the whole process while
// the flag is up.
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Replaces the global allocator for the whole program, so it has to stand outside every namespace.
// A zero-byte request asks malloc for one byte, since malloc(0) may return null and would then
// look like a failure.
void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both forms must release with free to match the malloc above; the compiler may call either the
// plain or the sized one.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vantora::room_sound {
namespace {

namespace fs = std::filesystem;

// Turns interleaved stereo into planar: with 441 frames, left fills samples 0 to 440 and right 441
// to 881. The caller must keep first_frame + frames within the audio.
RoomSoundBlock block_of(const std::vector<float>& interleaved, size_t first_frame, uint32_t frames, uint32_t rate) {
  RoomSoundBlock b;
  b.channels = 2;
  b.frames = frames;
  b.rate = rate;
  b.samples.resize(2 * size_t{frames});
  for (uint32_t i = 0; i < frames; ++i) {
    b.samples[i] = interleaved[2 * (first_frame + i)];
    b.samples[frames + i] = interleaved[2 * (first_frame + i) + 1];
  }
  return b;
}

// A tone with some noise, stereo interleaved.
std::vector<float> program_audio(size_t frames, uint32_t rate) {
  // A fixed seed gives the same noise, and so the same input, on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> out(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const float v = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / rate));
    out[2 * i] = v + noise(rng);
    out[2 * i + 1] = -v + noise(rng);
  }
  return out;
}

void BM_CallbackAt44100To48000(benchmark::State& state) {
  auto queue = std::make_shared<BlockQueue>();
  auto shared = std::make_shared<RoomSoundShared>();
  RoomSoundPlayback p(queue, shared, 0);
  const auto audio = program_audio(44100 * 2, 44100);
  std::vector<float> out(480 * 2);
  size_t at = 0;
  auto next_block = [&] {
    // Two seconds hold 88200 frames, or 200 blocks of 441, after which reading starts again from
    // the beginning.
    if (at + 441 > audio.size() / 2) at = 0;
    auto b = block_of(audio, at, 441, 44100);
    at += 441;
    return b;
  };
  for (int i = 0; i < 10; ++i) queue->try_send(next_block());  // the 100 ms target
  room_sound_fill_output(p, out, 2, 48000);
  uint64_t callbacks = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // One block goes in for each callback: 441 frames at 44100 Hz and 480 at 48000 Hz both last 10
    // ms, so the queue level holds steady. Building the block allocates, so it happens with the
    // clock paused and the counting flag down.
    queue->try_send(next_block());
    state.ResumeTiming();
    g_allocations.store(0);
    g_counting.store(true);
    room_sound_fill_output(p, out, 2, 48000);
    g_counting.store(false);
    allocations += g_allocations.load();
    ++callbacks;
    benchmark::DoNotOptimize(out.data());
  }
  // Without this check, a player that never started or kept running dry could still report zero
  // allocations.
  if (!p.primed || shared->ran_dry.load() > 1) state.SkipWithError("the callback did not keep playing");
  state.counters["allocations_per_callback"] = static_cast<double>(allocations) / std::max<uint64_t>(callbacks, 1);
  bench::set_target(state, "no allocation in a callback", allocations == 0);
}
BENCHMARK(BM_CallbackAt44100To48000);

void BM_Resample60sAgainstSox(benchmark::State& state) {
  constexpr uint32_t IN_RATE = 44100;
  constexpr size_t FRAMES = 60 * IN_RATE;
  const auto audio = program_audio(FRAMES, IN_RATE);
  const fs::path dir = fs::temp_directory_path() / fmt::format("vantora-room-sound-bench-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path in = dir / "in.raw";
  const fs::path out_path = dir / "out.raw";
  // The temporary stream closes at the end of this statement, so the samples are flushed before
  // sox opens the file.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 4));
  // The blocks as the page would push them, made before the clock runs.
  std::vector<RoomSoundBlock> blocks;
  // 60 * 44100 = 2646000 frames divide into exactly 6000 blocks, leaving no remainder.
  for (size_t f = 0; f + 441 <= FRAMES; f += 441) blocks.push_back(block_of(audio, f, 441, IN_RATE));

  bool ok = true;
  std::vector<float> ours_out, peer_out;
  auto ours = [&] {
    auto queue = std::make_shared<BlockQueue>();
    auto shared = std::make_shared<RoomSoundShared>();
    RoomSoundPlayback p(queue, shared, 0);
    // Each run moves its blocks into the queue, so it works on a copy made before the clock
    // starts.
    std::vector<RoomSoundBlock> todo = blocks;
    ours_out.assign(blocks.size() * 480 * 2, 0.0f);
    const double s = bench::seconds_of([&] {
      float* at = ours_out.data();
      for (auto& b : todo) {
        queue->try_send(std::move(b));
        room_sound_fill_output(p, std::span<float>(at, 480 * 2), 2, 48000);
        at += 480 * 2;
      }
      benchmark::DoNotOptimize(ours_out.data());
    });
    ok = ok && p.primed;
    return s;
  };
  auto peer = [&] {
    const double s = bench::seconds_of([&] {
      // Raw files carry no header, so the input format is spelled out. The time covers starting
      // sox and its file reading and writing.
      auto r = vantora::testing::run_process({"sox", "-t", "raw", "-r", "44100", "-e", "floating-point", "-b", "32",
                                              "-c", "2", in.string(), "-t", "raw", "-r", "48000", out_path.string(),
                                              "rate", "-q"});
      ok = ok && r.exit_code == 0;
    });
    std::error_code ec;
    const auto bytes = fs::file_size(out_path, ec);
    // A stereo float frame is 8 bytes, so a minute should come to 2880000 frames, give or take
    // less than one second.
    ok = ok && !ec && std::llabs(static_cast<long long>(bytes / 8) - 60 * 48000) < 48000;
    // On error file_size returns the largest possible value, so the size is used only when ec is
    // clear.
    peer_out.resize(ec ? 0 : bytes / 4);
    std::ifstream(out_path, std::ios::binary)
        .read(reinterpret_cast<char*>(peer_out.data()), static_cast<std::streamsize>(peer_out.size() * 4));
    return s;
  };
  std::vector<bench::PairTimes> pairs;
  for (auto _ : state) pairs = bench::interleaved_pairs(5, ours, peer);
  fs::remove_all(dir);
  // The same sound out of both: a quarter second of each channel from the
  // middle of the minute, lined up over the playback's priming delay (its
  // 100 ms target and a block).
  double agreement = 1;
  for (size_t channel = 0; channel < 2; ++channel) {
    const size_t frames = std::min(ours_out.size(), peer_out.size()) / 2;
    // Starting at the channel's offset with a stride of 2 picks one channel. The priming delay of
    // about 110 ms is 5280 frames at 48000 Hz, which fits within 6000.
    const double r = bench::best_lag_correlation(std::span<const float>(ours_out).subspan(channel),
                                                  std::span<const float>(peer_out).subspan(channel), frames / 2,
                                                  12000, 6000, 2);
    // The worse channel decides, so one good channel cannot hide a bad one.
    agreement = std::min(agreement, r);
  }
  state.counters["correlation_with_sox"] = agreement;
  if (agreement < 0.98) ok = false;
  if (!ok) state.SkipWithError("a side did not resample the minute as the other did");
  bench::set_spread(state, "ours_over_sox", bench::time_ratios(pairs));
}
BENCHMARK(BM_Resample60sAgainstSox)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantora::room_sound

VANTORA_BENCH_MAIN()
