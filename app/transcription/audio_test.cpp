// Downmix, voice meter and resampler: the arithmetic every captured block
// goes through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "app/transcription/audio.h"

namespace vantora::transcription {
namespace {

struct DownmixCase {
  const char* what;
  std::vector<double> samples;  // in the format's own units
  unsigned channels;
  float gain;
  AudioChunk expected;
};

AudioChunk run_f32(const DownmixCase& c) {
  std::vector<float> s(c.samples.begin(), c.samples.end());
  return downmix_f32_to_mono(s, c.channels, c.gain);
}
AudioChunk run_i16(const DownmixCase& c) {
  std::vector<int16_t> s;
  for (double v : c.samples) s.push_back(static_cast<int16_t>(v));
  return downmix_i16_to_mono(s, c.channels, c.gain);
}
AudioChunk run_u16(const DownmixCase& c) {
  std::vector<uint16_t> s;
  for (double v : c.samples) s.push_back(static_cast<uint16_t>(v));
  return downmix_u16_to_mono(s, c.channels, c.gain);
}

TEST(Downmix, FloatFramesClampScaleAndTruncate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const DownmixCase cases[] = {
      {"stereo (0.8, 0.6) with gain 2 clamps to full scale", {0.8, 0.6}, 2, 2.0f, {32767}},
      {"negative full scale", {-1.0, -1.0}, 2, 1.0f, {-32767}},
      {"beyond full scale clamps", {-3.0}, 1, 1.0f, {-32767}},
      {"truncation toward zero", {0.5, -0.5}, 1, 1.0f, {16383, -16383}},
      {"not a number becomes 0", {nan, 0.5}, 2, 1.0f, {0}},
      {"infinity clamps", {inf}, 1, 1.0f, {32767}},
      {"gain 0 silences", {0.9, 0.9}, 2, 0.0f, {0}},
      {"short last frame is averaged over every channel", {0.5, 0.5, 0.5}, 2, 1.0f, {16383, 8191}},
      {"empty buffer, empty block", {}, 2, 1.0f, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_f32(c), c.expected) << c.what;
}

TEST(Downmix, SignedIntegerFrames) {
  const DownmixCase cases[] = {
      {"(-32768, -32768) with gain 1 stays at the bottom", {-32768, -32768}, 2, 1.0f, {-32768}},
      {"(32767, 32767) with gain 2 clamps", {32767, 32767}, 2, 2.0f, {32767}},
      {"mean truncated toward zero", {3, 4, -3, -4}, 2, 1.0f, {3, -3}},
      {"three channels", {300, 300, 300}, 3, 1.0f, {300}},
      {"short last frame", {1000, 1000, 1000}, 2, 1.0f, {1000, 500}},
      {"gain 1.5", {1000}, 1, 1.5f, {1500}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_i16(c), c.expected) << c.what;
}

TEST(Downmix, UnsignedIntegerFramesAreCentredFirst) {
  const DownmixCase cases[] = {
      {"0 is the bottom", {0}, 1, 1.0f, {-32768}},
      {"32768 is silence", {32768, 32768}, 2, 1.0f, {0}},
      {"65535 is the top", {65535}, 1, 1.0f, {32767}},
      {"the top with gain 2 clamps", {65535, 65535}, 2, 2.0f, {32767}},
      {"short last frame", {0, 0, 0}, 2, 1.0f, {-32768, -16384}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_u16(c), c.expected) << c.what;
}

TEST(CaptureGain, VolumeInPercent) {
  EXPECT_EQ(gain_for_volume(0), 0.0f);
  EXPECT_EQ(gain_for_volume(100), 1.0f);
  EXPECT_EQ(gain_for_volume(150), 1.5f);
  EXPECT_EQ(gain_for_volume(250), 2.5f);  // no clamping
}

VoiceActivity voice(uint64_t last, uint64_t start, uint32_t blocks = 0, uint32_t voiced = 0) {
  VoiceActivity v;
  v.last_voice_ms = last;
  v.window_start_ms = start;
  v.window_blocks = blocks;
  v.window_voiced = voiced;
  return v;
}

AudioChunk block_with_peak(int16_t peak) { return {0, static_cast<int16_t>(-peak / 2), peak, 0}; }

TEST(VoiceMeter, PeakThresholdIsTakenInFloat) {
  // 491 / 32767 is just below 0.015, 492 / 32767 just above.
  for (auto [peak, voiced] : {std::pair<int16_t, uint32_t>{491, 0}, {492, 1}, {-492, 1}, {0, 0}}) {
    VoiceActivity v = voice(0, 0);
    meter_block(v, block_with_peak(peak), 10);
    EXPECT_EQ(v.window_voiced, voiced) << peak;
    EXPECT_EQ(v.window_blocks, 1u);
  }
}

TEST(VoiceMeter, WindowsCloseOnTheFirstBlockAfterASecond) {
  VoiceActivity v = voice(0, 1000);
  // 10 blocks, 3 voiced: enough (0.3 of the blocks).
  // The last of them at 1999 ms is still inside the window.
  for (int i = 0; i < 10; ++i) meter_block(v, block_with_peak(i < 3 ? 20000 : 10), 1000 + i * 111);
  EXPECT_EQ(v.window_blocks, 10u);
  EXPECT_EQ(v.last_voice_ms, 0u);
  meter_block(v, block_with_peak(10), 2500);  // closes it
  EXPECT_EQ(v.last_voice_ms, 2000u) << "at most the window's end";
  EXPECT_EQ(v.window_start_ms, 2500u);
  EXPECT_EQ(v.window_blocks, 1u);
  EXPECT_EQ(v.window_voiced, 0u);
}

TEST(VoiceMeter, AHundredBlocksNeedThirtyOneVoiced) {
  EXPECT_TRUE(window_counts_as_voice(10, 3));
  EXPECT_FALSE(window_counts_as_voice(10, 2));
  EXPECT_FALSE(window_counts_as_voice(100, 30));
  EXPECT_TRUE(window_counts_as_voice(100, 31));
  EXPECT_FALSE(window_counts_as_voice(0, 0));
}

TEST(VoiceMeter, ClosingLateSetsLastVoiceToNowWhenEarlier) {
  VoiceActivity v = voice(0, 1000, 1, 1);
  meter_block(v, {}, 1000 + 1000);  // an empty block is an unvoiced block
  EXPECT_EQ(v.last_voice_ms, 2000u);
  // A clock behind the window start counts as age 0.
  VoiceActivity w = voice(0, 5000);
  meter_block(w, {}, 10);
  EXPECT_EQ(w.window_blocks, 1u);
  EXPECT_EQ(w.window_start_ms, 5000u);
}

AudioChunk ramp(size_t n, int start = 0) {
  AudioChunk c(n);
  std::iota(c.begin(), c.end(), static_cast<int16_t>(start));
  return c;
}

TEST(LinearResampler, ThreeToOneGivesOneThirdAndRepeatsTheFirstSample) {
  LinearResampler r(48000, 16000);
  AudioChunk first(480), second(480);
  for (size_t i = 0; i < 480; ++i) {
    first[i] = static_cast<int16_t>(1000 + i * 7);
    second[i] = static_cast<int16_t>(-2000 + i * 5);
  }
  AudioChunk a = r.resample_block(first);
  AudioChunk b = r.resample_block(second);
  ASSERT_EQ(a.size(), 160u);
  ASSERT_EQ(b.size(), 160u);
  EXPECT_EQ(a[0], first[0]);
  // Output k reads input 3k - 1 (one sample behind).
  EXPECT_EQ(a[1], first[2]);
  EXPECT_EQ(a[159], first[476]);
  EXPECT_EQ(b[0], first[479]) << "the previous block's last sample carries over";
  EXPECT_EQ(b[1], second[2]);
}

TEST(LinearResampler, InterpolatesAndCarriesThePositionAcrossBlocks) {
  LinearResampler r(3, 2);  // step 1.5
  AudioChunk out = r.resample_block({0, 100, 200, 300});
  // positions 0, 1.5, 3: previous(0)..0, between 0 and 100 at .5, sample 2 exactly
  EXPECT_EQ(out, (AudioChunk{0, 50, 200}));
  AudioChunk next = r.resample_block({400, 500});
  // positions 0.5 (between 300 and 400) and 2.0 (past the end)
  EXPECT_EQ(next, (AudioChunk{350}));
  AudioChunk total = r.resample_block(ramp(0));
  EXPECT_TRUE(total.empty()) << "an empty block changes nothing";
  EXPECT_EQ(r.resample_block({600, 700}), (AudioChunk{500, 650}));
}

TEST(LinearResampler, UpsamplingAndPassThrough) {
  LinearResampler up(8000, 16000);  // step 0.5
  EXPECT_EQ(up.resample_block({100, 200}), (AudioChunk{100, 100, 100, 150}));
  LinearResampler same(48000, 48000);
  EXPECT_TRUE(same.passes_through());
  AudioChunk in = ramp(480, -100);
  EXPECT_EQ(same.resample_block(in), in);
}

TEST(LinearResampler, LongRunKeepsTheRatio) {
  LinearResampler r(44100, 16000);
  size_t out = 0;
  for (int i = 0; i < 1000; ++i) out += r.resample_block(ramp(441)).size();
  EXPECT_NEAR(static_cast<double>(out), 441000.0 * 16000 / 44100, 2.0);
}

TEST(AudioPipe, DroppingTheReaderDropsLaterChunks) {
  AudioPipe pipe = make_audio_pipe();
  EXPECT_TRUE(pipe.sender->send({1, 2}));
  auto got = pipe.receiver->recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (AudioChunk{1, 2}));
  pipe.receiver.reset();
  EXPECT_FALSE(pipe.sender->send({3}));
}

TEST(AudioPipe, TheLastSenderGoneEndsTheChannelAfterItsChunks) {
  AudioPipe pipe = make_audio_pipe();
  auto second = pipe.sender;
  pipe.sender->send({1});
  pipe.sender.reset();
  second->send({2});
  second.reset();
  EXPECT_EQ(*pipe.receiver->recv(), (AudioChunk{1}));
  EXPECT_EQ(*pipe.receiver->recv(), (AudioChunk{2}));
  EXPECT_FALSE(pipe.receiver->recv());
}

}  // namespace
}  // namespace vantora::transcription
