// The media payloads, the session's timestamps and the health windows.
#include "app/broadcast/rtmp/health.h"

#include <gtest/gtest.h>

#include "app/broadcast/rtmp/intake.h"

namespace vantora::broadcast_rtmp {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(MediaPayload, FlvTagBodyHeaders) {
  const Bytes data{0xDE, 0xAD};
  struct Case {
    uint8_t kind;
    bool key;
    Bytes expected;
  };
  const Case cases[] = {
      {KIND_VIDEO_CONFIG, false, {0x17, 0x00, 0x00, 0x00, 0x00, 0xDE, 0xAD}},
      {KIND_VIDEO, true, {0x17, 0x01, 0x00, 0x00, 0x00, 0xDE, 0xAD}},
      {KIND_VIDEO, false, {0x27, 0x01, 0x00, 0x00, 0x00, 0xDE, 0xAD}},
      {KIND_AUDIO_CONFIG, false, {0xAF, 0x00, 0xDE, 0xAD}},
      {KIND_AUDIO, false, {0xAF, 0x01, 0xDE, 0xAD}},
  };
  for (const auto& c : cases) EXPECT_EQ(media_payload(c.kind, c.key, data), c.expected) << int(c.kind) << c.key;
}

TEST(MediaClock, NothingBeforeTheFirstKeyFrameWhichIsZero) {
  MediaClock clock;
  EXPECT_FALSE(clock.place(KIND_AUDIO, false, 4000));
  EXPECT_FALSE(clock.place(KIND_VIDEO_CONFIG, false, 4000));
  EXPECT_FALSE(clock.place(KIND_VIDEO, false, 4500));
  EXPECT_EQ(clock.place(KIND_VIDEO, true, 5000), 0u);
  EXPECT_EQ(clock.place(KIND_AUDIO, false, 4990), 0u);  // earlier than the base: 0, not wrapped
  EXPECT_EQ(clock.place(KIND_VIDEO, false, 5033), 33u);
  EXPECT_EQ(clock.place(KIND_AUDIO_CONFIG, false, 6000), 1000u);
}

constexpr int64_t S = 1'000'000;

TEST(HealthMeter, RateOfAWindow) {
  HealthMeter m(0);
  EXPECT_FALSE(m.step(S + S / 2, 900'000, 0, 3000));  // under 2 s: no window yet
  EXPECT_FALSE(m.step(13 * S, 0, 0, 3000));
  // 2.4 s with 900 000 new bytes: 3000 kbit/s.
  auto line = m.step(15 * S + 4 * S / 10, 900'000, 0, 3000);
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->congested);
  EXPECT_EQ(line->text, "stream health: 3000/3000 kbps out/target, 0 drop(s)/2s, write avg 0ms max 0ms");
  EXPECT_EQ(m.verdict(), "send-path healthy");
}

TEST(HealthMeter, LinesAndTheirIntervals) {
  HealthMeter m(0);
  // A quiet stream closes a window every 2 s and logs zeros at the first one 15 s on.
  for (int64_t t = 2; t < 15; t += 2) EXPECT_FALSE(m.step(t * S, 0, 0, 2500)) << t;
  auto quiet = m.step(16 * S, 0, 0, 2500);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->text, "stream health: 0/2500 kbps out/target, 0 drop(s)/2s, write avg 0ms max 0ms");

  // One write of 151 ms makes a window congested: logged at warn once 5 s
  // have passed since the last line, nothing when the window closes sooner.
  HealthMeter c(0);
  c.record_write(151'000);
  EXPECT_FALSE(c.step(3 * S, 0, 0, 0));
  EXPECT_EQ(c.verdict(), "UPLINK-BOTTLENECK (network can't absorb the data)");
  EXPECT_FALSE(c.step(5 * S + S / 2, 0, 0, 0));  // judged on its own: healthy
  c.record_write(151'000);
  c.record_write(1'000);
  auto warn = c.step(8 * S, 0, 0, 0);
  ASSERT_TRUE(warn);
  EXPECT_TRUE(warn->congested);
  EXPECT_EQ(warn->text, "stream health: 0/0 kbps out/target, 0 drop(s)/3s, write avg 76ms max 151ms");

  // New drops congest a window too.
  HealthMeter d(0);
  auto dropped = d.step(6 * S, 0, 3, 0);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->text, "stream health: 0/0 kbps out/target, 3 drop(s)/6s, write avg 0ms max 0ms");
}

TEST(HealthMeter, UnderTargetVerdict) {
  HealthMeter m(0);
  m.step(2 * S, 250'000, 0, 3000);  // 1000 kbit/s against 3000
  EXPECT_EQ(m.verdict(),
            "encoder under target (1000 vs 3000 kbps \xE2\x80\x94 normal for low-motion scenes; not a network issue)");
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
