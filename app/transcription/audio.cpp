#include "app/transcription/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vantora::transcription {

AudioPipe make_audio_pipe() {
  auto channel = std::make_shared<AudioChannel>();
  return {std::make_shared<AudioSender>(channel), std::make_unique<AudioReceiver>(channel)};
}

float gain_for_volume(double volume_percent) { return static_cast<float>(volume_percent / 100.0); }

SharedVoiceActivity make_voice_activity(uint64_t now_ms) {
  VoiceActivity v;
  v.last_voice_ms = now_ms;
  v.window_start_ms = now_ms;
  return std::make_shared<base::Mutex<VoiceActivity>>("voice activity", v);
}

bool window_counts_as_voice(uint32_t blocks, uint32_t voiced) {
  // In float on purpose: 0.3f * 100 is a little above 30, so 100 blocks need 31.
  return blocks > 0 && static_cast<float>(voiced) >= 0.3f * static_cast<float>(blocks);
}

void meter_block(VoiceActivity& v, std::span<const int16_t> block, uint64_t now_ms) {
  float peak = 0.0f;
  for (int16_t s : block) peak = std::max(peak, static_cast<float>(std::abs(static_cast<int>(s))));
  const uint64_t age = now_ms > v.window_start_ms ? now_ms - v.window_start_ms : 0;
  if (age < VOICE_WINDOW_MS) {
    ++v.window_blocks;
  } else {
    if (window_counts_as_voice(v.window_blocks, v.window_voiced))
      v.last_voice_ms = std::min(now_ms, v.window_start_ms + VOICE_WINDOW_MS);
    v.window_start_ms = now_ms;
    v.window_voiced = 0;
    v.window_blocks = 1;
  }
  if (peak / 32767.0f > 0.015f) ++v.window_voiced;
}

namespace {

int16_t to_i16(float v, float lo, float hi) {
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(std::clamp(v, lo, hi));  // truncation toward zero
}

template <class T, class Sample, class Out>
AudioChunk downmix(std::span<const T> samples, unsigned channels, float gain, Sample sample, Out out) {
  const size_t c = std::max(1u, channels);
  AudioChunk mono((samples.size() + c - 1) / c);
  const float divisor = static_cast<float>(c);
  for (size_t f = 0, i = 0; f < mono.size(); ++f) {
    float sum = 0.0f;
    const size_t end = std::min(samples.size(), i + c);
    for (; i < end; ++i) sum += sample(samples[i]);
    mono[f] = out(sum / divisor * gain);
  }
  return mono;
}

}  // namespace

AudioChunk downmix_f32_to_mono(std::span<const float> samples, unsigned channels, float gain) {
  return downmix(samples, channels, gain, [](float s) { return s; },
                 [](float v) { return std::isnan(v) ? int16_t{0} : to_i16(std::clamp(v, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f); });
}

AudioChunk downmix_i16_to_mono(std::span<const int16_t> samples, unsigned channels, float gain) {
  return downmix(samples, channels, gain, [](int16_t s) { return static_cast<float>(s); },
                 [](float v) { return to_i16(v, -32768.0f, 32767.0f); });
}

AudioChunk downmix_u16_to_mono(std::span<const uint16_t> samples, unsigned channels, float gain) {
  return downmix(samples, channels, gain, [](uint16_t s) { return static_cast<float>(static_cast<int>(s) - 32768); },
                 [](float v) { return to_i16(v, -32768.0f, 32767.0f); });
}

LinearResampler::LinearResampler(uint32_t input_rate, uint32_t output_rate)
    : step_(output_rate == 0 ? 1.0 : static_cast<double>(input_rate) / static_cast<double>(output_rate)),
      mode_(input_rate == output_rate ? Mode::PassThrough : Mode::NoPrevious) {}

AudioChunk LinearResampler::resample_block(AudioChunk block) {
  if (mode_ == Mode::PassThrough) return block;
  AudioChunk out;
  out.reserve(static_cast<size_t>(std::floor(static_cast<double>(block.size()) / step_)) + 1);
  resample_into(block, out);
  return out;
}

void LinearResampler::resample_into(std::span<const int16_t> input, AudioChunk& out) {
  const size_t n = input.size();
  if (n == 0) return;
  if (mode_ == Mode::NoPrevious) {
    previous_ = input[0];
    mode_ = Mode::PreviousHeld;
  }
  double p = position_;
  auto index = [](double x) -> size_t { return x <= 0.0 ? 0 : static_cast<size_t>(std::floor(x)); };
  size_t i = index(p);
  while (i < n) {
    const double s0 = i == 0 ? previous_ : input[i - 1];
    const double s1 = input[i];
    const double y = s0 + (s1 - s0) * (p - static_cast<double>(i));
    out.push_back(static_cast<int16_t>(std::clamp(y, -32768.0, 32767.0)));
    p += step_;
    i = index(p);
  }
  position_ = p - static_cast<double>(n);
  previous_ = input[n - 1];
}

}  // namespace vantora::transcription
