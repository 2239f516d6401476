// The suppressor in front of the pocketsphinx decoder: steady noise comes
// out much lower while voiced sound keeps its level, and however the audio
// is handed over no sample is lost, added or moved.
#include "app/transcription/local/engine/noise_suppressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/transcription/local/test_speech.h"

using vantora::transcribe_engine::NoiseSuppressor;
using vantora::transcription_local::testing::steady_noise;

namespace {

constexpr size_t RATE = 16000;
constexpr double PI = 3.14159265358979323846;

// Vowel-like bursts: 300 ms of a 140 Hz voice with falling harmonics, then
// 300 ms of nothing, as words and the gaps between them.
constexpr size_t BURST = RATE * 3 / 10;
std::vector<double> voiced_bursts(size_t n, double rms) {
  std::vector<double> out(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    if ((i / BURST) % 2 != 0) continue;
    const double t = static_cast<double>(i) / RATE;
    const double f0 = 140.0 * (1.0 + 0.03 * std::sin(2 * PI * 3 * t));
    double v = 0;
    for (int h = 1; h <= 20; ++h) v += std::sin(2 * PI * f0 * h * t) / h;
    out[i] = v;
  }
  double sum = 0;
  size_t on = 0;
  for (size_t i = 0; i < n; ++i) {
    if ((i / BURST) % 2 == 0) sum += out[i] * out[i], ++on;
  }
  const double scale = rms / std::sqrt(sum / static_cast<double>(on));
  for (auto& v : out) v *= scale;
  return out;
}

std::vector<int16_t> to_pcm(const std::vector<double>& a) {
  std::vector<int16_t> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<int16_t>(std::lround(std::clamp(a[i], -32768.0, 32767.0)));
  return out;
}

// Through the suppressor in pieces of `piece` samples, then its flush.
std::vector<int16_t> suppressed(const std::vector<int16_t>& in, size_t piece) {
  NoiseSuppressor s;
  std::vector<int16_t> out;
  for (size_t at = 0; at < in.size(); at += piece) {
    std::vector<int16_t> part(in.begin() + static_cast<std::ptrdiff_t>(at),
                              in.begin() + static_cast<std::ptrdiff_t>(std::min(in.size(), at + piece)));
    s.process(part);
    out.insert(out.end(), part.begin(), part.end());
  }
  auto rest = s.flush();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Level in dB of the samples of the bursts (on) or of the gaps (off) from
// `from` on, leaving 50 ms at each edge of a burst out.
template <typename T>
double level_db(const std::vector<T>& a, size_t from, bool on) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < a.size(); ++i) {
    const size_t in_burst = i % BURST;
    if (((i / BURST) % 2 == 0) != on || in_burst < RATE / 20 || in_burst >= BURST - RATE / 20) continue;
    sum += static_cast<double>(a[i]) * static_cast<double>(a[i]);
    ++n;
  }
  return 10.0 * std::log10(sum / static_cast<double>(std::max<size_t>(n, 1)) + 1e-9);
}

struct Room {
  const char* name;
  bool pink;
  double snr_db;
};

class SteadyNoise : public ::testing::TestWithParam<Room> {};

TEST_P(SteadyNoise, ComesOutLowerWhileTheVoiceKeepsItsLevel) {
  const Room room = GetParam();
  const size_t n = RATE * 8;
  const double voice_rms = 3000.0;
  auto voice = voiced_bursts(n, voice_rms);
  auto hum = steady_noise(n, room.pink, voice_rms / std::pow(10.0, room.snr_db / 20.0), 7);
  std::vector<double> mixed(n);
  for (size_t i = 0; i < n; ++i) mixed[i] = voice[i] + hum[i];
  const auto out = suppressed(to_pcm(mixed), 320);
  ASSERT_EQ(out.size(), n);

  // Two seconds to learn the room, then the rest is judged.
  const size_t settled = 2 * RATE;
  const double gap_in = level_db(to_pcm(mixed), settled, false), gap_out = level_db(out, settled, false);
  const double voice_in = level_db(to_pcm(voice), settled, true), voice_out = level_db(out, settled, true);
  // Pink noise, most of it low, comes out about 6 dB lower; white about 10.
  EXPECT_LE(gap_out, gap_in - 5.0) << room.name << ": the noise between words is not lowered enough";
  EXPECT_NEAR(voice_out, voice_in, 3.0) << room.name << ": the voice's own level changed";
}

INSTANTIATE_TEST_SUITE_P(Rooms, SteadyNoise,
                         ::testing::Values(Room{"white20", false, 20.0}, Room{"pink20", true, 20.0},
                                           Room{"pink10", true, 10.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NoiseSuppressor, HowTheAudioIsHandedOverChangesNothing) {
  const size_t n = RATE * 2 + 77;  // not a whole number of frames
  auto voice = voiced_bursts(n, 2000.0);
  auto hum = steady_noise(n, true, 300.0, 11);
  std::vector<double> mixed(n);
  for (size_t i = 0; i < n; ++i) mixed[i] = voice[i] + hum[i];
  const auto in = to_pcm(mixed);
  const auto whole = suppressed(in, n);
  ASSERT_EQ(whole.size(), n);
  for (size_t piece : {size_t{1}, size_t{159}, size_t{160}, size_t{161}, size_t{320}, size_t{3200}}) {
    EXPECT_EQ(suppressed(in, piece), whole) << "in pieces of " << piece;
  }
}

TEST(NoiseSuppressor, HoldsBackLessThanAFrameAndFlushesIt) {
  NoiseSuppressor s;
  std::vector<int16_t> part(250, 100);
  s.process(part);
  EXPECT_EQ(part.size(), NoiseSuppressor::FRAME);
  EXPECT_EQ(s.flush().size(), 250 - NoiseSuppressor::FRAME);
  EXPECT_TRUE(s.flush().empty());
  std::vector<int16_t> none;
  s.process(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
