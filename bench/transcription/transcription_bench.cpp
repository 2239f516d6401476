// The capture callback's cost per 10 ms buffer of 48 kHz stereo (downmix,
// voice meter, resampling, the send into the run's channel), and the linear
// resampler against sox on the same files. The inputs are made here: speech
// from espeak-ng, pink noise and a tone sweep from sox.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/shell/test_process.h"
#include "app/transcription/audio.h"
#include "app/transcription/capture.h"
#include "bench/common/compare.h"

namespace {

namespace fs = std::filesystem;
using namespace vantora;
using transcription::AudioChunk;

// The inputs are kept between runs (they are always made the same way); the
// outputs of this run go to a folder of its own.
fs::path input_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::path(VANTORA_BINARY_DIR) / "bench-audio";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

fs::path work_dir() {
  static const fs::path dir = [] {
    fs::path d = input_dir() / ("run-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::vector<int16_t> read_raw(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

bool run(const std::vector<std::string>& argv) { return vantora::testing::run_process(argv).exit_code == 0; }

// Raw signed 16-bit little-endian files of `seconds` at `rate` Hz and
// `channels` channels: speech (a sentence spoken over and over), pink noise
// and a sweep. Made once per shape.
struct Input {
  std::string what;
  fs::path path;
};

std::vector<Input> inputs(uint32_t rate, int channels, int seconds) {
  const std::string tag = std::to_string(rate) + "-" + std::to_string(channels) + "-" + std::to_string(seconds);
  const fs::path dir = input_dir();
  const fs::path wav = dir / "speech.wav";
  const fs::path wav_tmp = work_dir() / "speech.wav";
  if (!fs::exists(wav) && run({"espeak-ng", "-w", wav_tmp.string(),
         "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him "
         "should not perish, but have everlasting life. Turn with me to the book of Romans, chapter eight."}))
    fs::rename(wav_tmp, wav);
  const std::vector<std::string> raw_out = {"-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
                                            "-e", "signed-integer",     "-L", "-t", "raw"};
  std::vector<Input> out;
  auto make = [&](const std::string& what, std::vector<std::string> argv) {
    fs::path p = dir / (what + "-" + tag + ".raw");
    if (!fs::exists(p)) {
      const fs::path tmp = work_dir() / p.filename();
      argv.insert(argv.end(), raw_out.begin(), raw_out.end());
      argv.push_back(tmp.string());
      if (what == "speech") {
        argv.insert(argv.end(), {"repeat", std::to_string(seconds / 8), "trim", "0", std::to_string(seconds)});
      } else if (what == "noise") {
        argv.insert(argv.end(), {"synth", std::to_string(seconds), "pinknoise", "vol", "0.5"});
      } else {
        argv.insert(argv.end(), {"synth", std::to_string(seconds), "sine", "100-7000", "vol", "0.5"});
      }
      if (!run(argv)) return;
      fs::rename(tmp, p);
    }
    out.push_back({what, p});
  };
  make("speech", {"sox", wav.string()});
  make("noise", {"sox", "-n"});
  make("sweep", {"sox", "-n"});
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---- the capture callback ----

void BM_CaptureCallback10ms(benchmark::State& state, platform::SampleFormat format, uint32_t session_rate) {
  auto files = inputs(48000, 2, 16);
  if (files.empty()) {
    state.SkipWithError("espeak-ng and sox are needed to make the inputs");
    return;
  }
  std::vector<int16_t> i16;
  for (const auto& f : files) {
    auto s = read_raw(f.path);
    i16.insert(i16.end(), s.begin(), s.end());
  }
  std::vector<float> f32(i16.size());
  for (size_t i = 0; i < i16.size(); ++i) f32[i] = static_cast<float>(i16[i]) / 32768.0f;
  constexpr size_t BUFFER = 480 * 2;  // 10 ms of 48 kHz stereo
  const size_t buffers = i16.size() / BUFFER;

  auto pipe = transcription::make_audio_pipe();
  auto clock = std::make_shared<transcription::ProcessClock>(base::system_clock());
  transcription::CaptureCallback cb(2, 48000, session_rate, std::make_shared<transcription::CaptureGain>(),
                                    transcription::make_voice_activity(clock->now_ms()), pipe.sender, clock);
  size_t n = 0;
  size_t samples_out = 0;
  double paused = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const size_t at = (n++ % buffers) * BUFFER;
    platform::InputBuffer b{format,
                            format == platform::SampleFormat::F32 ? static_cast<const void*>(f32.data() + at)
                                                                  : static_cast<const void*>(i16.data() + at),
                            BUFFER};
    cb.on_buffer(b);
    if ((n & 1023) == 0) {
      state.PauseTiming();
      const auto p0 = std::chrono::steady_clock::now();
      while (auto c = pipe.receiver->try_recv()) samples_out += c->size();
      paused += seconds_since(p0);
      state.ResumeTiming();
    }
  }
  const double busy = seconds_since(t0) - paused;
  while (auto c = pipe.receiver->try_recv()) samples_out += c->size();
  const double expected = static_cast<double>(n) * 480.0 * session_rate / 48000.0;
  if (std::abs(static_cast<double>(samples_out) - expected) > n + 1.0) state.SkipWithError("the callback lost samples");
  // How much of the 10 ms that each buffer stands for its handling takes.
  state.counters["percent_of_real_time"] = busy / static_cast<double>(n) / 0.010 * 100.0;
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK_CAPTURE(BM_CaptureCallback10ms, i16_pass_through, platform::SampleFormat::I16, 48000);
BENCHMARK_CAPTURE(BM_CaptureCallback10ms, i16_to_16k, platform::SampleFormat::I16, 16000);
BENCHMARK_CAPTURE(BM_CaptureCallback10ms, f32_to_16k, platform::SampleFormat::F32, 16000);

// ---- the resampler against sox ----

// Ours: read the file, resample it in 10 ms blocks as the capture does, write
// the result. Answers the samples written.
size_t ours(const fs::path& in, const fs::path& out, uint32_t from, uint32_t to) {
  auto samples = read_raw(in);
  transcription::LinearResampler r(from, to);
  AudioChunk result;
  result.reserve(samples.size() * to / from + 16);
  const size_t block = from / 100;
  for (size_t at = 0; at < samples.size(); at += block) {
    const size_t n = std::min(block, samples.size() - at);
    r.resample_into(std::span<const int16_t>(samples.data() + at, n), result);
  }
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(result.data()), static_cast<std::streamsize>(result.size() * 2));
  return result.size();
}

// sox's quickest rate conversion on the same file.
size_t peer(const fs::path& in, const fs::path& out, uint32_t from, uint32_t to) {
  if (!run({"sox", "-t", "raw", "-r", std::to_string(from), "-c", "1", "-b", "16", "-e", "signed-integer", "-L",
            in.string(), "-t", "raw", out.string(), "rate", "-q", std::to_string(to)}))
    return 0;
  return static_cast<size_t>(fs::file_size(out) / 2);
}

void BM_ResamplerAgainstSox(benchmark::State& state, uint32_t from, uint32_t to) {
  auto files = inputs(from, 1, 120);
  if (files.size() != 3) {
    state.SkipWithError("espeak-ng and sox are needed to make the inputs");
    return;
  }
  std::vector<double> ratios;
  double ours_total = 0, peer_total = 0, agreement = 1;
  for (auto _ : state) {
    for (int round = 0; round < 4; ++round) {
      for (const auto& f : files) {
        const fs::path a = work_dir() / "ours.raw", b = work_dir() / "sox.raw";
        double t_ours = 0, t_peer = 0;
        size_t n_ours = 0, n_peer = 0;
        auto time_ours = [&] {
          auto t0 = std::chrono::steady_clock::now();
          n_ours = ours(f.path, a, from, to);
          t_ours = seconds_since(t0);
        };
        auto time_peer = [&] {
          auto t0 = std::chrono::steady_clock::now();
          n_peer = peer(f.path, b, from, to);
          t_peer = seconds_since(t0);
        };
        // Who goes first alternates from pair to pair.
        if (ratios.size() % 2 == 0) {
          time_ours();
          time_peer();
        } else {
          time_peer();
          time_ours();
        }
        const double expected = static_cast<double>(fs::file_size(f.path) / 2) * to / from;
        if (std::abs(n_ours - expected) > 2 || std::abs(n_peer - expected) > expected * 0.01) {
          state.SkipWithError("a side did not convert the whole file");
          return;
        }
        // The same sound out of both (half a second from the middle, lined
        // up over the filters' delays), not only the same length.
        if (round == 0) {
          auto as_float = [](const std::vector<int16_t>& v) { return std::vector<float>(v.begin(), v.end()); };
          const auto a_s = as_float(read_raw(a)), b_s = as_float(read_raw(b));
          const double r = vantora::bench::best_lag_correlation(a_s, b_s, a_s.size() / 2, to / 2, 64);
          agreement = std::min(agreement, r);
          // Speech and the sweep agree to about 0.99; pink noise to about
          // 0.85, its highs folded back by the linear interpolation where sox
          // filters them out. A broken path is near 0.
          if (r < 0.8) {
            state.SkipWithError("the two sides' resampled sound differs");
            return;
          }
        }
        ratios.push_back(t_ours / t_peer);
        ours_total += t_ours;
        peer_total += t_peer;
      }
    }
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
  state.counters["pairs"] = static_cast<double>(ratios.size());
  state.counters["ours_ms_per_file"] = ours_total * 1000.0 / static_cast<double>(ratios.size());
  state.counters["sox_ms_per_file"] = peer_total * 1000.0 / static_cast<double>(ratios.size());
  state.counters["correlation_with_sox"] = agreement;
}
BENCHMARK_CAPTURE(BM_ResamplerAgainstSox, from_48k_to_16k, 48000, 16000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResamplerAgainstSox, from_44k1_to_16k, 44100, 16000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}
