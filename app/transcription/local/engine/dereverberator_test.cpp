#include "app/transcription/local/engine/dereverberator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vantora::transcribe_engine {
namespace {

constexpr size_t RATE = 16000;

// Bursts of noise a fifth of a second long with a second of quiet after
// each: dry "syllables" whose gaps a hall fills with their tails.
std::vector<float> dry_bursts(size_t seconds) {
  std::mt19937 rng(7);
  std::normal_distribution<float> n(0.0f, 3000.0f);
  std::vector<float> x(seconds * RATE, 0.0f);
  for (size_t at = 0; at + RATE <= x.size(); at += RATE) {
    for (size_t i = 0; i < RATE / 5; ++i) x[at + i] = n(rng);
  }
  return x;
}

// A hall: an exponentially fading noise tail (reverberation time `t60`
// seconds) after the direct sound.
std::vector<float> in_hall(const std::vector<float>& dry, float t60) {
  std::mt19937 rng(11);
  std::normal_distribution<float> n(0.0f, 1.0f);
  const size_t length = static_cast<size_t>(t60 * RATE);
  std::vector<float> h(length);
  h[0] = 1.0f;
  for (size_t i = 1; i < length; ++i) {
    h[i] = 0.05f * n(rng) * std::exp(-6.9f * static_cast<float>(i) / static_cast<float>(length));
  }
  std::vector<float> wet(dry.size(), 0.0f);
  for (size_t i = 0; i < dry.size(); ++i) {
    if (dry[i] == 0.0f) continue;
    for (size_t j = 0; j < length && i + j < wet.size(); ++j) wet[i + j] += dry[i] * h[j];
  }
  return wet;
}

std::vector<int16_t> pcm(const std::vector<float>& x) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -32768.0f, 32767.0f)));
  return out;
}

// Fed in pieces of uneven size, as the capture path hands them over.
std::vector<int16_t> clean(Dereverberator& d, const std::vector<int16_t>& in) {
  std::vector<int16_t> out;
  const size_t pieces[] = {320, 17, 1000, 160, 1};
  size_t at = 0;
  for (size_t p = 0; at < in.size(); ++p) {
    const size_t n = std::min(pieces[p % std::size(pieces)], in.size() - at);
    std::vector<int16_t> piece(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
    d.process(piece);
    out.insert(out.end(), piece.begin(), piece.end());
    at += n;
  }
  auto rest = d.flush();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Energy of each second's burst (its first fifth) and of its tail (from
// 0.35 s to the next burst), over the seconds from `from` on.
std::pair<double, double> burst_and_tail(const std::vector<int16_t>& x, size_t from) {
  double burst = 0, tail = 0;
  for (size_t at = from * RATE; at + RATE <= x.size(); at += RATE) {
    for (size_t i = 0; i < RATE / 5; ++i) burst += double(x[at + i]) * x[at + i];
    for (size_t i = RATE * 35 / 100; i < RATE; ++i) tail += double(x[at + i]) * x[at + i];
  }
  return {burst, tail};
}

TEST(Dereverberator, EverySampleComesBackInPlaceWhateverThePiecesAre) {
  // Quiet in, quiet out, one sample for each; a lone click keeps its place.
  std::vector<int16_t> in(RATE * 2 + 77, 0);
  in[5000] = 20000;
  Dereverberator d;
  const auto out = clean(d, in);
  ASSERT_EQ(out.size(), in.size());
  size_t loudest = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (std::abs(out[i]) > std::abs(out[loudest])) loudest = i;
  }
  EXPECT_EQ(loudest, 5000u);
  EXPECT_GT(out[5000], 15000);
  // A second stream after the flush is as long as its input too.
  std::vector<int16_t> again(999, 100);
  EXPECT_EQ(clean(d, again).size(), again.size());
}

TEST(Dereverberator, TakesOutTheHallsTailAndKeepsTheSoundItself) {
  const auto dry = dry_bursts(24);
  const auto wet = pcm(in_hall(dry, 0.8f));
  Dereverberator d;
  const auto out = clean(d, wet);
  ASSERT_EQ(out.size(), wet.size());
  // Judged after the first eight seconds, in which the predictor learns the hall.
  const auto [wet_burst, wet_tail] = burst_and_tail(wet, 8);
  const auto [out_burst, out_tail] = burst_and_tail(out, 8);
  // Here it keeps about 0.6 of the tails' energy and 0.85 of the bursts'.
  EXPECT_LT(out_tail, 0.75 * wet_tail) << "the tails are not shortened";
  EXPECT_GT(out_burst, 0.65 * wet_burst) << "the direct sound is taken out with them";
}

TEST(Dereverberator, FullScaleInputStaysFinite) {
  std::vector<int16_t> in(RATE * 3);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 40) % 2 ? 32767 : -32768;
  Dereverberator d;
  const auto out = clean(d, in);
  ASSERT_EQ(out.size(), in.size());
  double energy = 0;
  for (auto s : out) energy += double(s) * s;
  EXPECT_GT(energy, 0.0);
  EXPECT_TRUE(std::isfinite(energy));
}

}  // namespace
}  // namespace vantora::transcribe_engine
