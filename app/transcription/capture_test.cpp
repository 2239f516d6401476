// The capture loop on the scripted audio host, in virtual time: run_capture
// runs on the test thread and the test acts after each of its waits.
#include <gtest/gtest.h>

#include "app/shell/log.h"
#include "app/transcription/capture.h"
#include "app/transcription/test_fixture.h"

namespace vantora::transcription {
namespace {

using platform::FakeAudioHost;
using platform::FakeDeviceScript;
using platform::SampleFormat;
using platform::StreamConfig;
using testing::EventLog;
using testing::ScriptedWaits;

class CaptureLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDeviceScript mic;
    mic.id = "mic";
    mic.name = "Mic";
    mic.default_config = StreamConfig{2, 48000, SampleFormat::I16};
    mic_ = mic;
    host_->plug(mic_);
    host_->set_default("mic");
    in_.ports.clock = std::make_shared<ProcessClock>(clock_);
    in_.ports.audio_host = host_;
    in_.ports.waits = waits_;
    in_.ports.emit = [log = log_](const std::string& n, const std::string& p) { log->add(n, p); };
    in_.ports.trace = [log = log_](std::string_view t) { log->add("trace", std::string(t)); };
    in_.ports.keep_awake = [log = log_](bool on) { log->add("keep_awake", on ? "on" : "off"); };
    in_.session_rate = 48000;
    in_.gain = std::make_shared<CaptureGain>();
    in_.sender = pipe_.sender;
    in_.running = std::make_shared<std::atomic<bool>>(true);
    in_.run_stop = std::make_shared<StopSignal>();
    in_.voice = make_voice_activity(0);
  }

  platform::FakeInputStream* playing() {
    auto s = host_->playing();
    return s.empty() ? nullptr : s.front();
  }
  std::vector<AudioChunk> chunks() {
    std::vector<AudioChunk> out;
    while (auto c = pipe_.receiver->try_recv()) out.push_back(std::move(*c));
    return out;
  }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(0);
  std::shared_ptr<FakeAudioHost> host_ = FakeAudioHost::make();
  std::shared_ptr<ScriptedWaits> waits_ = std::make_shared<ScriptedWaits>(clock_);
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
  FakeDeviceScript mic_;
  AudioPipe pipe_ = make_audio_pipe();
  CaptureInputs in_;
};

TEST_F(CaptureLoop, UnpluggedMicrophoneIsReportedOnceRetriedEvery500msAndWelcomedBack) {
  waits_->after_wait = [&](size_t i, int64_t) {
    switch (i) {
      case 0:  // streaming: some audio, then the microphone is pulled out
        playing()->deliver(std::vector<int16_t>{100, 300, -100, -300});
        host_->unplug("mic");
        playing()->fail("device removed");
        break;
      case 3: host_->plug(mic_); break;  // back after the third retry wait
      case 4: in_.running->store(false); break;
      default: break;
    }
  };
  auto done = run_capture(in_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(waits_->waits(), (std::vector<int64_t>{100, 500, 500, 500, 100}));
  EXPECT_EQ(log_->named("mic_status"), (std::vector<testing::Event>{{"mic_status", "false"}, {"mic_status", "true"}}));
  EXPECT_EQ(log_->named("trace"), (std::vector<testing::Event>{{"trace", "[transcription] stream error: device removed"}}));
  EXPECT_EQ(host_->opens(), 2) << "one stream before the loss, one after";
  EXPECT_EQ(host_->live_streams(), 0u) << "released at the end";
  EXPECT_EQ(chunks(), (std::vector<AudioChunk>{{200, -200}}));
}

TEST_F(CaptureLoop, AStreamThatFailsAndReopensAtOnceSaysNothing) {
  waits_->after_wait = [&](size_t i, int64_t) {
    if (i == 0) playing()->fail("xrun");
    if (i == 1) in_.running->store(false);
  };
  ASSERT_TRUE(run_capture(in_));
  EXPECT_EQ(waits_->waits(), (std::vector<int64_t>{100, 100}));
  EXPECT_TRUE(log_->named("mic_status").empty());
  EXPECT_EQ(host_->opens(), 2);
}

TEST_F(CaptureLoop, TheRunsOwnStopEndsItWhileTheSharedFlagStaysSet) {
  // A new run has set the shared flag again; this capture still ends.
  waits_->after_wait = [&](size_t, int64_t) { in_.run_stop->raise(); };
  ASSERT_TRUE(run_capture(in_));
  EXPECT_TRUE(in_.running->load());
  EXPECT_EQ(waits_->waits().size(), 1u);
  EXPECT_EQ(host_->live_streams(), 0u);
}

TEST_F(CaptureLoop, FirstAttemptFailuresAreTheError) {
  struct Case {
    const char* what;
    std::function<void(FakeDeviceScript&)> script;
    std::string error;
  };
  const Case cases[] = {
      {"no default configuration", [](FakeDeviceScript& d) { d.default_config.reset(); }, "no input device"},
      {"32-bit samples", [](FakeDeviceScript& d) { d.default_config->format = SampleFormat::I32; },
       "unsupported sample format: I32"},
      {"64-bit floats", [](FakeDeviceScript& d) { d.default_config->format = SampleFormat::F64; },
       "unsupported sample format: F64"},
      {"the layer refuses the stream", [](FakeDeviceScript& d) { d.build_error = "Device or resource busy"; },
       "Device or resource busy"},
      {"the stream does not start", [](FakeDeviceScript& d) { d.play_error = "Input/output error"; },
       "Input/output error"},
  };
  for (const auto& c : cases) {
    host_->unplug("mic");
    FakeDeviceScript d = mic_;
    c.script(d);
    host_->plug(d);
    auto done = run_capture(in_);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), c.error) << c.what;
  }
  host_->unplug("mic");
  auto none = run_capture(in_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no input device");
  EXPECT_TRUE(waits_->waits().empty()) << "a first failure never retries";
  EXPECT_TRUE(log_->named("mic_status").empty());
}

TEST_F(CaptureLoop, TheThreadBodyClearsTheFlagOnAFirstFailureAndHoldsTheMachineAwakeMeanwhile) {
  host_->unplug("mic");
  capture_thread_main(in_);
  EXPECT_FALSE(in_.running->load());
  EXPECT_EQ(log_->all(), (std::vector<testing::Event>{{"keep_awake", "on"},
                                                      {"trace", "[transcription] capture error: no input device"},
                                                      {"keep_awake", "off"}}));
}

TEST_F(CaptureLoop, AFailureOfAStoppedRunLeavesTheNextRunsFlagAlone) {
  host_->unplug("mic");
  in_.run_stop->raise();
  capture_thread_main(in_);
  EXPECT_TRUE(in_.running->load());
}

TEST_F(CaptureLoop, RateLineOnlyWhenTheDeviceRateChanges) {
  testing::LogLines sidecar("sidecar");
  waits_->after_wait = [&](size_t i, int64_t) {
    if (i == 0) {
      // Re-opened at 44.1 kHz: converted to the session's 48 kHz.
      host_->unplug("mic");
      FakeDeviceScript d = mic_;
      d.default_config->sample_rate = 44100;
      host_->plug(d);
      playing()->fail("gone");
    }
    if (i == 1) {
      playing()->deliver(std::vector<int16_t>(882, 1000));  // 441 frames
      playing()->fail("again");
    }
    if (i == 2) in_.running->store(false);
  };
  ASSERT_TRUE(run_capture(in_));
  EXPECT_EQ(sidecar.lines().size(), 1u) << "logged at the first 44.1 kHz stream, not the second";
  auto got = chunks();
  ASSERT_EQ(got.size(), 1u);
  // 441 frames at 44.1 kHz are 480 at 48 kHz, give or take the carried position.
  EXPECT_GE(got[0].size(), 480u);
  EXPECT_LE(got[0].size(), 481u);
}

TEST_F(CaptureLoop, BlocksAreMixedWithTheLiveGainMeteredAndResampled) {
  in_.session_rate = 16000;
  waits_->after_wait = [&](size_t, int64_t) {
    auto* s = playing();
    std::vector<int16_t> stereo(960);  // 480 frames
    for (size_t f = 0; f < 480; ++f) stereo[2 * f] = stereo[2 * f + 1] = 10000;
    s->deliver(stereo);
    in_.gain->set(0.5f);
    clock_->advance_ms(10);
    s->deliver(stereo);
    {
      // The silence watch holds the meter: the block goes unmetered but is still sent.
      auto held = in_.voice->lock();
      clock_->advance_ms(10);
      s->deliver(stereo);
    }
    s->deliver(std::vector<int16_t>{});
    in_.running->store(false);
  };
  ASSERT_TRUE(run_capture(in_));
  auto got = chunks();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].size(), 160u);
  EXPECT_EQ(got[0][5], 10000);
  EXPECT_EQ(got[1][5], 5000) << "the new gain is used at once";
  EXPECT_TRUE(got[3].empty()) << "an empty buffer still sends an empty chunk";
  auto v = in_.voice->lock();
  EXPECT_EQ((*v)->window_blocks, 3u) << "two metered blocks and the empty one";
  EXPECT_EQ((*v)->window_voiced, 2u);
}

TEST_F(CaptureLoop, FloatAndUnsignedDevicesGetTheirOwnDownmix) {
  for (auto format : {SampleFormat::F32, SampleFormat::U16}) {
    host_->unplug("mic");
    FakeDeviceScript d = mic_;
    d.default_config = StreamConfig{1, 48000, format};
    host_->plug(d);
    waits_->after_wait = [&](size_t, int64_t) {
      if (format == SampleFormat::F32) playing()->deliver(std::vector<float>{0.5f, -1.0f});
      else playing()->deliver(std::vector<uint16_t>{65535, 32768});
      in_.running->store(false);
    };
    ASSERT_TRUE(run_capture(in_));
    in_.running->store(true);
  }
  EXPECT_EQ(chunks(), (std::vector<AudioChunk>{{16383, -32767}, {32767, 0}}));
}

}  // namespace
}  // namespace vantora::transcription
