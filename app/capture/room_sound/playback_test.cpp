// The output callback over a playback record, driven by a fake device clock:
// the test asks for device buffers one after another, as the device would.
#include "app/capture/room_sound/playback.h"
#include "app/capture/room_sound/test_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vantora::room_sound {
namespace {

struct Rig {
  std::shared_ptr<BlockQueue> queue = std::make_shared<BlockQueue>();
  std::shared_ptr<RoomSoundShared> shared = std::make_shared<RoomSoundShared>();
  RoomSoundPlayback p;

  explicit Rig(uint32_t delay_ms = 0) : p(queue, shared, delay_ms) { shared->delay_ms = delay_ms; }

  // A stereo block of `frames` frames, every left sample `left` and every
  // right sample `right`.
  void push(uint32_t frames, float left, float right, uint32_t rate = 48000) {
    ASSERT_TRUE(queue->try_send(testing::stereo_block(frames, left, right, rate)));
  }
  void push_mono(uint32_t frames, float v, uint32_t rate = 48000) {
    RoomSoundBlock b;
    b.channels = 1;
    b.frames = frames;
    b.rate = rate;
    b.samples.assign(frames, v);
    ASSERT_TRUE(queue->try_send(std::move(b)));
  }
  // One device callback of `frames` frames.
  std::vector<float> pull(size_t frames, uint32_t channels = 2, uint32_t rate = 48000) {
    std::vector<float> out(frames * channels, -9.0f);
    room_sound_fill_output(p, out, channels, rate);
    return out;
  }
};

TEST(RoomSoundThresholds, FollowTheDelayAndTheRate) {
  struct Case {
    uint32_t delay, rate, target, prime, skip;
  };
  for (const Case& c : std::vector<Case>{
           {0, 48000, 4800, 4800, 14400},
           {1500, 48000, 52800, 52800, 62400},  // taken as 1000
           {500, 44100, 26460, 26460, 35280},
           {0, 40, 4, 4, 12},
           {0, 30, 3, 4, 9},  // below 5: primes at 4
       }) {
    EXPECT_EQ(room_sound_target(c.delay, c.rate), c.target) << c.delay << " " << c.rate;
    EXPECT_EQ(room_sound_prime_threshold(c.delay, c.rate), c.prime) << c.delay << " " << c.rate;
    EXPECT_EQ(room_sound_skip_threshold(c.delay, c.rate), c.skip) << c.delay << " " << c.rate;
  }
}

TEST(RoomSoundQueue, HoldsSixtyFourBlocksAndRefusesWhenClosed) {
  BlockQueue q;
  for (size_t i = 0; i < BlockQueue::CAPACITY; ++i) {
    RoomSoundBlock b;
    b.frames = static_cast<uint32_t>(i);
    ASSERT_TRUE(q.try_send(std::move(b)));
  }
  EXPECT_FALSE(q.try_send(RoomSoundBlock{})) << "the 65th waits for room";
  EXPECT_EQ(q.try_recv()->frames, 0u) << "oldest first";
  EXPECT_TRUE(q.try_send(RoomSoundBlock{}));
  q.close();
  EXPECT_FALSE(q.try_send(RoomSoundBlock{}));
  for (uint32_t i = 1; i < BlockQueue::CAPACITY; ++i) EXPECT_EQ(q.try_recv()->frames, i);
}

TEST(RoomSoundFill, SilentUntilPrimedThenRampsOverTwoHundredFortyFrames) {
  Rig r(0);
  r.push(4799, 0.5f, -0.5f);
  auto out = r.pull(480);
  for (float s : out) ASSERT_EQ(s, 0.0f);
  EXPECT_FALSE(r.p.primed);
  r.push(1, 0.5f, -0.5f);  // the target, 4800 frames
  out = r.pull(480);
  EXPECT_TRUE(r.p.primed);
  for (size_t i = 0; i < 480; ++i) {
    const float gain = std::min(1.0f, static_cast<float>(i + 1) / 240);
    ASSERT_NEAR(out[2 * i], 0.5f * gain, 1e-5) << i;
    ASSERT_NEAR(out[2 * i + 1], -0.5f * gain, 1e-5) << i;
  }
  // The first callback runs a little slow: the smoothed fill starts at 0.
  EXPECT_NEAR(static_cast<double>(r.p.buffer.size()), 4320.0, 1.0);
  EXPECT_EQ(r.shared->queued_ms.load(), 90u);
}

TEST(RoomSoundFill, OverfillSkipsAheadAndFadesIn) {
  Rig r(0);
  r.push(4800, 1, 1);
  r.pull(480);  // primed, gain 1 by the end
  ASSERT_NEAR(r.p.gain, 1.0f, 1e-6);
  // About 4320 left; 10081 more is past 14400.
  r.push(10081, 1, 1);
  EXPECT_NEAR(static_cast<double>(r.p.buffer.size()), 4320.0, 1.0) << "the push is taken at the next callback";
  auto out = r.pull(480);
  EXPECT_EQ(r.p.skipped_ahead, 1u);
  EXPECT_EQ(r.shared->skipped_ahead.load(), 1u);
  EXPECT_NEAR(out[0], 1.0f / 240, 1e-5) << "fades in again after the skip";
  EXPECT_EQ(r.p.buffer.size(), 4800u - 480);
  r.push(9600, 1, 1);  // to 13920: under the skip threshold
  r.pull(480);
  EXPECT_EQ(r.p.skipped_ahead, 1u);
}

TEST(RoomSoundFill, ALowerDelayDropsAtOnceAndAHigherOneWaitsForTheNewTarget) {
  Rig r(500);
  r.push(28800, 1, 1);  // the 600 ms target
  r.pull(960);
  ASSERT_TRUE(r.p.primed);
  r.shared->delay_ms = 100;  // target 9600
  auto out = r.pull(480);
  EXPECT_NEAR(out[0], 1.0f / 240, 1e-5) << "fades in after the drop";
  EXPECT_EQ(r.p.buffer.size(), 9600u - 480);
  EXPECT_EQ(r.p.skipped_ahead, 0u) << "not counted";

  r.shared->delay_ms = 300;  // target 19200
  out = r.pull(480);
  for (float s : out) ASSERT_EQ(s, 0.0f);
  EXPECT_FALSE(r.p.primed);
  r.push(19200 - 9120 - 1, 1, 1);
  out = r.pull(480);
  EXPECT_EQ(out[0], 0.0f) << "one frame short of the new target";
  r.push(1, 1, 1);
  out = r.pull(480);
  EXPECT_GT(out[0], 0.0f);
  EXPECT_TRUE(r.p.primed);
}

TEST(RoomSoundFill, ARateChangeEmptiesTheBuffer) {
  Rig r(0);
  r.push(4800, 1, 1);
  r.pull(480);
  r.push(480, 1, 1, 44100);
  EXPECT_EQ(r.p.input_rate, 48000u);
  auto out = r.pull(480);
  EXPECT_EQ(r.p.input_rate, 44100u);
  EXPECT_EQ(r.p.buffer.size(), 480u);
  EXPECT_FALSE(r.p.primed);
  for (float s : out) ASSERT_EQ(s, 0.0f);
}

TEST(RoomSoundFill, ChannelsReachTheDeviceAsItsLayoutNeeds) {
  // A mono block plays on both sides.
  {
    Rig r(0);
    r.push_mono(4800, 0.25f);
    auto out = r.pull(480);
    EXPECT_FLOAT_EQ(out[958], 0.25f);
    EXPECT_FLOAT_EQ(out[959], 0.25f);
  }
  // A mono device gets the mix; six channels get zeros on 3 to 6.
  {
    Rig r(0);
    r.push(4800, 0.5f, 0.1f);
    auto out = r.pull(480, 1);
    EXPECT_FLOAT_EQ(out[479], 0.3f);
  }
  {
    Rig r(0);
    r.push(4800, 0.5f, 0.1f);
    auto out = r.pull(480, 6);
    const float* last = &out[6 * 479];
    EXPECT_FLOAT_EQ(last[0], 0.5f);
    EXPECT_FLOAT_EQ(last[1], 0.1f);
    for (int ch = 2; ch < 6; ++ch) EXPECT_EQ(last[ch], 0.0f) << ch;
  }
  // A buffer that ends inside a frame is filled as far as it goes.
  {
    Rig r(0);
    r.push(4800, 0.5f, 0.1f);
    std::vector<float> out(3 * 2 + 1, -9.0f);
    room_sound_fill_output(r.p, out, 3, 48000);
    EXPECT_NE(out[6], -9.0f);
  }
  // No channels or no rate: zeros.
  {
    Rig r(0);
    r.push(4800, 0.5f, 0.1f);
    std::vector<float> out(8, -9.0f);
    room_sound_fill_output(r.p, out, 2, 0);
    for (float s : out) EXPECT_EQ(s, 0.0f);
  }
}

TEST(RoomSoundFill, FadesOutBeforeRunningDryAndCountsEachUnderrunOnce) {
  Rig r(0);
  r.push(4800, 1, 1);
  r.pull(480);
  auto out = r.pull(5000);
  ASSERT_EQ(r.p.ran_dry, 1u);
  EXPECT_FALSE(r.p.primed);
  size_t first_silent = 0;
  while (first_silent < 5000 && out[2 * first_silent] != 0.0f) ++first_silent;
  ASSERT_GT(first_silent, 300u);
  ASSERT_LT(first_silent, 5000u);
  EXPECT_LT(out[2 * (first_silent - 1)], 0.01f) << "ramped down as the buffer ran low";
  EXPECT_GT(out[2 * (first_silent - 120)], 0.4f) << "over the last 240 frames";
  for (size_t i = first_silent; i < 5000; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
  r.pull(480);
  EXPECT_EQ(r.shared->ran_dry.load(), 1u) << "silent while refilling, not counted again";
}

TEST(RoomSoundFill, IntegerDevicesGetClampedTruncatedSamples) {
  struct Case {
    float x;
    int16_t i16;
    uint16_t u16;
  };
  for (const Case& c : std::vector<Case>{{1.5f, 32767, 65535}, {-1.0f, -32767, 0}, {0.5f, 16383, 49151},
                                         {0.0f, 0, 32767}, {1.0f, 32767, 65535}, {-3.0f, -32767, 0}}) {
    EXPECT_EQ(room_sound_to_i16(c.x), c.i16) << c.x;
    EXPECT_EQ(room_sound_to_u16(c.x), c.u16) << c.x;
  }
}

// Input that runs `fast` (a fraction) ahead of the device's rate for ten
// simulated minutes: 10 ms callbacks of 480 frames at 48000 Hz.
struct DriftRun {
  uint64_t skipped = 0;
  double settled_ms = 0;  // the mean smoothed fill over the last minute, above the target
};
DriftRun run_drift(double fast) {
  Rig r(0);
  double owed = 0;
  double above = 0;
  int counted = 0;
  constexpr int CALLBACKS = 60'000;
  for (int i = 0; i < CALLBACKS; ++i) {
    owed += 480 * (1 + fast);
    const auto frames = static_cast<uint32_t>(owed);
    owed -= frames;
    r.push(frames, 0.1f, 0.1f);
    r.pull(480);
    if (i >= CALLBACKS - 6000) {
      above += (r.p.smoothed_fill - 4800) / 48.0;
      ++counted;
    }
  }
  return {r.p.skipped_ahead, above / counted};
}

TEST(RoomSoundFill, DriftCorrectionHoldsASlightlyFastInputWithoutSkipping) {
  const DriftRun slight = run_drift(0.001);
  EXPECT_EQ(slight.skipped, 0u);
  // 0.001 / 0.05 s above the target.
  EXPECT_NEAR(slight.settled_ms, 20.0, 3.0);

  const DriftRun past_clamp = run_drift(0.003);
  EXPECT_GT(past_clamp.skipped, 0u) << "±0.2 % cannot keep up with 0.3 %";
}

}  // namespace
}  // namespace vantora::room_sound
