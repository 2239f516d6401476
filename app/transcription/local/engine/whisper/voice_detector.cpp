#include "app/transcription/local/engine/whisper/voice_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>

namespace vantora::transcribe_engine {
namespace {

constexpr size_t FFT = 512;
// Band edges in FFT bins of 31.25 Hz: 150 Hz to 7.5 kHz, where speech lives
// (an "s" mostly above 5 kHz) and a mains hum's fundamental does not.
constexpr std::array<size_t, VoiceDetector::BANDS + 1> EDGES = {5, 10, 16, 26, 38, 58, 83, 115, 160, 240};
// A band counts as speech this far over its floor; the floor is a minimum,
// so steady noise itself fluctuates up to about 6 dB over it.
constexpr double BAND_MARGIN_DB = 12;
constexpr double TOTAL_MARGIN_DB = 6;
// Below about -60 dBFS over the speech bands nothing counts as speech, so a
// floor of digital silence does not make the faintest hiss a voice.
constexpr double QUIETEST = 120.0 * 1e-6;

const std::array<float, VoiceDetector::FRAME>& hann() {
  static const auto w = [] {
    std::array<float, VoiceDetector::FRAME> out{};
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / (out.size() - 1)));
    }
    return out;
  }();
  return w;
}

void fft(std::array<std::complex<double>, FFT>& a) {
  for (size_t i = 1, j = 0; i < FFT; ++i) {
    size_t bit = FFT >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= FFT; len <<= 1) {
    const double angle = -2.0 * M_PI / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < FFT; i += len) {
      std::complex<double> w(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

double db(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-12)); }

}  // namespace

bool VoiceDetector::frame(const float* samples) {
  std::array<std::complex<double>, FFT> spectrum{};
  const auto& w = hann();
  for (size_t i = 0; i < FRAME; ++i) {
    const float v = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    spectrum[i] = static_cast<double>(v * w[i]);
  }
  fft(spectrum);
  std::array<double, BANDS> energy{};
  for (size_t b = 0; b < BANDS; ++b) {
    for (size_t k = EDGES[b]; k < EDGES[b + 1]; ++k) energy[b] += std::norm(spectrum[k]);
  }
  if (!started_) {
    started_ = true;
    previous_ = energy;
    block_min_.fill(std::numeric_limits<double>::infinity());
  }
  // Two frames together: steady noise fluctuates less, and a gap between
  // words of 60 ms still reaches the floor (a longer smoothing would hold a
  // loud word's energy into the gap and the floor would climb into speech).
  std::array<double, BANDS> level{};
  for (size_t b = 0; b < BANDS; ++b) level[b] = 0.5 * (energy[b] + previous_[b]);
  previous_ = energy;
  for (size_t b = 0; b < BANDS; ++b) block_min_[b] = std::min(block_min_[b], level[b]);
  recent_.push_back(level);
  if (recent_.size() > STEADY_FRAMES) recent_.erase(recent_.begin());
  take_floor();

  // The floor: the lowest of the last 6.4 s, this frame's block included.
  std::array<double, BANDS> floor = block_min_;
  for (const auto& block : blocks_) {
    for (size_t b = 0; b < BANDS; ++b) floor[b] = std::min(floor[b], block[b]);
  }
  if (++in_block_ == BLOCK_FRAMES) {
    blocks_.push_back(block_min_);
    if (blocks_.size() > BLOCKS) blocks_.erase(blocks_.begin());
    block_min_.fill(std::numeric_limits<double>::infinity());
    in_block_ = 0;
  }

  double total = 0, total_floor = 0;
  int strong = 0;
  for (size_t b = 0; b < BANDS; ++b) {
    const double bins = static_cast<double>(EDGES[b + 1] - EDGES[b]);
    const double f = std::max(floor[b], QUIETEST * bins);
    total += level[b];
    total_floor += f;
    if (db(level[b] / f) > BAND_MARGIN_DB) ++strong;
  }
  const double snr = db(total / total_floor);
  last_level_db_ = static_cast<float>(db(total));
  floor_db_ = static_cast<float>(db(total_floor));
  return (strong >= 2 && snr > TOTAL_MARGIN_DB) || snr > VoiceDetector::LOUD_MARGIN_DB;
}

void VoiceDetector::take_floor() {
  floor_taken_ = false;
  if (recent_.size() < STEADY_FRAMES) return;
  // Steady in every band, 100 ms at a time: speech moves its energy from
  // band to band with each sound, noise and a hum keep their shape (averaged
  // over 100 ms, since a hum's harmonics beat against 20 ms frames by 10 dB).
  for (size_t b = 0; b < BANDS; ++b) {
    double lo = 1e9, hi = -1e9;
    for (size_t i = 0; i + 5 <= recent_.size(); i += 5) {
      double sum = 0;
      for (size_t k = i; k < i + 5; ++k) sum += recent_[k][b];
      const double level = db(sum / 5);
      lo = std::min(lo, level);
      hi = std::max(hi, level);
    }
    if (hi - lo > STEADY_SPREAD_DB) return;
  }
  std::array<double, BANDS> steady = recent_.front();
  for (const auto& l : recent_) {
    for (size_t b = 0; b < BANDS; ++b) steady[b] = std::min(steady[b], l[b]);
  }
  // Only a rise needs taking: a floor below the sound stays by itself.
  bool rises = false;
  for (const auto& block : blocks_) {
    for (size_t b = 0; b < BANDS; ++b) rises |= block[b] < steady[b] * 0.5;
  }
  for (size_t b = 0; b < BANDS; ++b) rises |= block_min_[b] < steady[b] * 0.5;
  if (!rises) return;
  for (auto& block : blocks_) block = steady;
  block_min_ = steady;
  floor_taken_ = true;
}

std::vector<SpeechEdge> Utterances::feed(const float* samples, size_t count) {
  std::vector<SpeechEdge> out;
  size_t at = 0;
  if (!partial_.empty()) {
    const size_t need = std::min(VoiceDetector::FRAME - partial_.size(), count);
    partial_.insert(partial_.end(), samples, samples + need);
    at = need;
    if (partial_.size() < VoiceDetector::FRAME) return out;
    fed_ += VoiceDetector::FRAME;
    on_frame(detector_.frame(partial_.data()), out);
    partial_.clear();
  }
  for (; at + VoiceDetector::FRAME <= count; at += VoiceDetector::FRAME) {
    fed_ += VoiceDetector::FRAME;
    on_frame(detector_.frame(samples + at), out);
  }
  partial_.insert(partial_.end(), samples + at, samples + count);
  return out;
}

// The open utterance's frames against a floor the detector has just taken:
// what it heard as speech was the noise that has now become the floor.
void Utterances::judge_again() {
  speech_frames_ = 0;
  for (float l : level_db_) {
    if (l > detector_.floor_db() + VoiceDetector::LOUD_MARGIN_DB) ++speech_frames_;
  }
}

void Utterances::on_frame(bool speech, std::vector<SpeechEdge>& out) {
  constexpr auto F = static_cast<int64_t>(VoiceDetector::FRAME);
  if (detector_.floor_taken()) recent_ = 0;
  recent_ = static_cast<uint8_t>(((recent_ << 1) | (speech ? 1 : 0)) & 0x1F);
  if (!open_) {
    if (std::popcount(recent_) < ONSET_FRAMES) return;
    open_ = true;
    begin_ = std::max(last_end_, fed_ - 5 * F - PRE_ROLL);
    begin_ = std::max<int64_t>(begin_, 0);
    speech_frames_ = std::popcount(recent_);
    last_speech_end_ = fed_;
    silent_run_ = 0;
    level_db_.clear();
    out.push_back({SpeechEdge::Kind::Begin, begin_, false, 0});
    return;
  }
  level_db_.push_back(detector_.last_level_db());
  if (detector_.floor_taken()) judge_again();
  if (speech) {
    ++speech_frames_;
    last_speech_end_ = fed_;
    silent_run_ = 0;
  } else {
    ++silent_run_;
  }
  const int64_t length = fed_ - begin_;
  if (silent_run_ >= END_FRAMES) {
    close(std::min(fed_, last_speech_end_ + TAIL), false, out);
  } else if (length >= CUT_AT_DIP && silent_run_ >= 2) {
    // In the middle of a short gap between words.
    close(fed_ - silent_run_ * F / 2, true, out);
  } else if (length >= CUT_HARD) {
    // No gap in 25 s: the quietest frame of the last second.
    const size_t span = std::min<size_t>(level_db_.size(), 50);
    const size_t first = level_db_.size() - span;
    size_t quietest = first;
    for (size_t i = first; i < level_db_.size(); ++i) {
      if (level_db_[i] < level_db_[quietest]) quietest = i;
    }
    const auto back = static_cast<int64_t>(level_db_.size() - quietest);
    close(fed_ - back * F, true, out);
  }
}

void Utterances::close(int64_t at, bool cut, std::vector<SpeechEdge>& out) {
  out.push_back({SpeechEdge::Kind::End, at, cut, speech_ms()});
  last_end_ = at;
  silent_run_ = 0;
  level_db_.clear();
  if (!cut) {
    open_ = false;
    recent_ = 0;
    speech_frames_ = 0;
    return;
  }
  begin_ = at;
  // The frames after the cut belong to the utterance it opens.
  speech_frames_ = std::max<int64_t>(0, (fed_ - at) / static_cast<int64_t>(VoiceDetector::FRAME));
  out.push_back({SpeechEdge::Kind::Begin, at, false, 0});
}

}  // namespace vantora::transcribe_engine
