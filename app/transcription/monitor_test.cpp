// The level monitor: the meter's arithmetic, its 50 ms pacing, and the
// monitor thread on the scripted host in virtual time (stall, status lines,
// start and stop).
#include <gtest/gtest.h>

#include "app/transcription/monitor.h"
#include "app/transcription/test_fixture.h"

namespace vantora::transcription {
namespace {

using platform::InputBuffer;
using platform::SampleFormat;
using testing::Event;
using testing::LogLines;
using testing::ScriptedWaits;

TEST(GatedLevel, QuietIsZeroLoudIsOne) {
  EXPECT_EQ(gated_level(0.0f), 0.0f);
  EXPECT_EQ(gated_level(0.0022f), 0.0f);
  EXPECT_GT(gated_level(0.0023f), 0.0f);
  EXPECT_LT(gated_level(0.345f), 1.0f);
  EXPECT_EQ(gated_level(0.347f), 1.0f);
  EXPECT_EQ(gated_level(1.0f), 1.0f);
  EXPECT_NEAR(gated_level(0.25f), (0.5f * 1.7f - 0.08f) / 0.92f, 1e-6);
}

TEST(MonitorPeak, OnlyTheDeviationFromTheBlockMeanCounts) {
  std::vector<int16_t> dc(64, 12000);
  EXPECT_EQ(monitor_peak({SampleFormat::I16, dc.data(), dc.size()}, 2), 0.0f);
  std::vector<int16_t> tone = {10000, 10000, -10000, -10000};
  EXPECT_FLOAT_EQ(monitor_peak({SampleFormat::I16, tone.data(), tone.size()}, 2), 10000.0f / 32767.0f);
  std::vector<uint16_t> centred = {32768 + 3000, 32768 - 3000};
  EXPECT_FLOAT_EQ(monitor_peak({SampleFormat::U16, centred.data(), centred.size()}, 1), 3000.0f / 32767.0f);
  std::vector<float> f = {0.5f, 0.1f, 0.1f, 0.1f};
  // Means 0.3 and 0.1 over two frames: block mean 0.2, peak 0.1.
  EXPECT_NEAR(monitor_peak({SampleFormat::F32, f.data(), f.size()}, 2), 0.1f, 1e-6);
  std::vector<int16_t> short_buffer = {500};
  EXPECT_EQ(monitor_peak({SampleFormat::I16, short_buffer.data(), 1}, 2), 0.0f) << "fewer samples than channels";
}

class MonitorBench : public testing::TranscriptionBench {
 protected:
  void SetUp() override {
    TranscriptionBench::SetUp();
    scripted_ = std::make_shared<ScriptedWaits>(clock_);
    waits_ = scripted_;
    install();
  }
  void TearDown() override {
    audio_monitor_stop(state_);
    TranscriptionBench::TearDown();
  }
  Ports p() { return ports(state_); }
  std::vector<std::string> levels() {
    std::vector<std::string> out;
    for (auto& e : log_->named("audio_level")) out.push_back(e.payload);
    return out;
  }
  std::shared_ptr<ScriptedWaits> scripted_;
};

TEST_F(MonitorBench, LevelsAreSentAtMostEvery50ms) {
  MonitorMeter meter(p(), std::make_shared<CaptureGain>(), clock_->monotonic_ms());
  meter.update_audio_level(0.25f);  // at the start: too early
  clock_->advance_ms(50);
  meter.update_audio_level(0.25f);
  clock_->advance_ms(30);
  meter.update_audio_level(1.0f);  // 30 ms after the last one sent
  clock_->advance_ms(20);
  meter.update_audio_level(0.0f);
  EXPECT_EQ(levels(), (std::vector<std::string>{"0.83695656", "0.0"}));
  const MonitorStats stats = meter.take_stats();
  EXPECT_EQ(stats.callbacks, 4u);
  EXPECT_EQ(stats.peak, 1.0f);
  EXPECT_EQ(meter.take_stats().callbacks, 0u) << "taken and reset";
}

TEST_F(MonitorBench, TheGainAppliesToEveryBufferAtOnce) {
  auto gain = std::make_shared<CaptureGain>();
  MonitorMeter meter(p(), gain, clock_->monotonic_ms() - 100);
  std::vector<int16_t> tone = {8192, -8192};
  gain->set(2.0f);
  meter.on_buffer({SampleFormat::I16, tone.data(), tone.size()}, 1);
  EXPECT_NEAR(meter.take_stats().peak, 2.0f * 8192.0f / 32767.0f, 1e-6);
  gain->set(8.0f);
  meter.on_buffer({SampleFormat::I16, tone.data(), tone.size()}, 1);
  EXPECT_EQ(meter.take_stats().peak, 1.0f) << "limited to 1";
}

TEST_F(MonitorBench, AStalledDeviceGoesToZeroAndTheStatusLinesSaySo) {
  LogLines lines("audio-monitor");
  std::vector<int16_t> tone = {10000, 10000, -10000, -10000};
  scripted_->after_wait = [&](size_t i, int64_t) {
    if (i < 20) {
      ASSERT_TRUE(host_->wait_playing(1));
      host_->playing().front()->deliver(tone);
    }
  };
  scripted_->hold_from = 30;
  audio_monitor_start(state_);
  ASSERT_TRUE(scripted_->wait_held());
  // 20 buffers 80 ms apart, each one sent; then from 250 ms after the last
  // buffer a zero at every pass (passes 24 to 30).
  auto got = levels();
  ASSERT_EQ(got.size(), 27u);
  EXPECT_EQ(got[0], "0.9338485");
  EXPECT_EQ(got[19], "0.9338485");
  for (size_t i = 20; i < got.size(); ++i) EXPECT_EQ(got[i], "0.0") << i;
  audio_monitor_stop(state_);
  EXPECT_EQ(levels().back(), "0.0") << "and one more when it stops";
  EXPECT_EQ(host_->live_streams(), 0u);

  auto l = lines.lines();
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "info monitor-start requested (settings mic_device_index = None, mic_volume = Some(100))");
  EXPECT_EQ(l[1], "info start: requested index None \u2192 'USB Microphone' (2ch I16 @ 48000Hz)");
  // The first line a second after the start (pass 13), the stall's at the
  // first pass a second after that on which the device is stalled.
  EXPECT_EQ(l[2], "info 'USB Microphone': 12 callbacks/s, raw_peak=0.3052, gain=1.00, gated_level=0.93");
  EXPECT_EQ(l[3], "info 'USB Microphone': 7 callbacks/s, raw_peak=0.3052, gain=1.00, gated_level=0.93 [STALLED \u2192 forcing 0]");
  EXPECT_EQ(l[4], "info stopped: 'USB Microphone'");
}

TEST_F(MonitorBench, StatusLinesEvery30SecondsWhileNothingChanges) {
  LogLines lines("audio-monitor");
  std::vector<int16_t> tone = {1000, -1000};
  scripted_->after_wait = [&](size_t, int64_t) {
    ASSERT_TRUE(host_->wait_playing(1));
    host_->playing().front()->deliver(tone);
  };
  scripted_->hold_from = 800;  // 64 s
  audio_monitor_start(state_);
  ASSERT_TRUE(scripted_->wait_held());
  size_t status = 0;
  for (const auto& line : lines.lines()) status += line.find("callbacks/s") != std::string::npos;
  // At about 1 s, 31 s and 61 s.
  EXPECT_EQ(status, 3u);
}

TEST_F(MonitorBench, StartingTwiceLeavesOneMonitor) {
  LogLines lines("audio-monitor");
  scripted_->hold_from = 0;
  audio_monitor_start(state_);
  ASSERT_TRUE(scripted_->wait_held());
  audio_monitor_start(state_);  // stops and waits for the first
  ASSERT_TRUE(host_->wait_playing(1));
  EXPECT_EQ(host_->live_streams(), 1u);
  auto l = lines.lines();
  auto stopped = std::find(l.begin(), l.end(), "info stopped: 'USB Microphone'");
  ASSERT_NE(stopped, l.end());
  EXPECT_EQ(std::count_if(stopped, l.end(), [](const std::string& s) { return s.starts_with("info start: requested"); }),
            1) << "the second opens after the first has stopped";
}

TEST_F(MonitorBench, SettingsGiveTheDeviceAndTheGainOrNothingChanges) {
  LogLines lines("audio-monitor");
  host_->plug(platform::FakeDeviceScript::named("mic-2", "Second"));
  write_settings(R"({"mic_device_index":1,"mic_volume":40})");
  scripted_->hold_from = 0;
  audio_monitor_start(state_);
  ASSERT_TRUE(host_->wait_playing(1));
  EXPECT_EQ(host_->playing().front()->device(), "mic-2");
  EXPECT_EQ(engine_unlocked().gain->get(), 0.4f);
  audio_monitor_stop(state_);

  if (auto g = state_.data_dir.lock()) (*g)->reset();  // settings cannot be read
  audio_monitor_start(state_);
  ASSERT_TRUE(host_->wait_playing(1));
  EXPECT_EQ(host_->playing().front()->device(), "mic-1") << "the default device";
  EXPECT_EQ(engine_unlocked().gain->get(), 0.4f) << "the gain is left alone";
  EXPECT_EQ(lines.lines()[3], "info monitor-start requested (settings mic_device_index = None, mic_volume = None)");
}

TEST_F(MonitorBench, ADeviceThatCannotBeOpenedEndsTheMonitorAtOnce) {
  struct Case {
    std::function<void()> script;
    std::string warning;
  };
  auto replace = [&](std::function<void(platform::FakeDeviceScript&)> edit) {
    host_->unplug("mic-1");
    auto d = platform::FakeDeviceScript::named("mic-1", "USB Microphone");
    edit(d);
    host_->plug(d);
  };
  const Case cases[] = {
      {[&] { replace([](auto& d) { d.default_config.reset(); }); }, "warn start: 'USB Microphone' has no input config"},
      {[&] { replace([](auto& d) { d.name.reset(); d.default_config->format = SampleFormat::U8; }); },
       "warn start: build_stream failed on '<unnamed>': unsupported sample format: U8"},
      {[&] { replace([](auto& d) { d.build_error = "busy"; }); }, "warn start: build_stream failed on 'USB Microphone': busy"},
      {[&] { replace([](auto& d) { d.play_error = "I/O"; }); }, "warn start: play() failed on 'USB Microphone': I/O"},
      {[&] { host_->unplug("mic-1"); }, "warn start: no device for index None"},
  };
  for (const auto& c : cases) {
    LogLines lines("audio-monitor");
    log_->clear();
    c.script();
    audio_monitor_start(state_);
    audio_monitor_stop(state_);  // waits for the thread, which has ended by itself
    EXPECT_EQ(lines.lines().back(), c.warning);
    EXPECT_EQ(levels(), (std::vector<std::string>{"0.0"}));
    EXPECT_TRUE(scripted_->waits().empty());
  }
}

}  // namespace
}  // namespace vantora::transcription
