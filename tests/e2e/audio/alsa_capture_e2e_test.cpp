// Real capture through ALSA: a spoken clip made with espeak-ng and sox is
// played into ALSA's `file` plugin (its `infile`), which the test's own ALSA
// configuration offers as two microphones of one name. The device list must
// name both, and the capture must hand back the clip's mono mix sample for
// sample, within one step of 16-bit rounding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/base/clock.h"
#include "app/shell/test_process.h"
#include "app/transcription/capture.h"
#include "app/transcription/devices.h"
#include "platform/audio_input.h"

namespace vantora::transcription {
namespace {

namespace fs = std::filesystem;

constexpr const char* MIC_NAME = "Vantora Test Microphone";

class AlsaFilePlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::path(VANTORA_BINARY_DIR) / "test-alsa" / std::to_string(::getpid()));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    const fs::path wav = *dir_ / "clip.wav";
    const fs::path raw = *dir_ / "clip.raw";
    auto spoken = vantora::testing::run_process(
        {"espeak-ng", "-w", wav.string(), "In the beginning God created the heaven and the earth"});
    ASSERT_EQ(spoken.exit_code, 0) << "espeak-ng (scripts/debian-packages.txt) must be installed";
    // 48 kHz stereo, the right channel at half the left, so the mix is not
    // just one channel.
    auto converted = vantora::testing::run_process({"sox", wav.string(), "-r", "48000", "-c", "2", "-b", "16", "-e",
                                                    "signed-integer", "-L", "-t", "raw", raw.string(), "remix", "1",
                                                    "1v0.5"});
    ASSERT_EQ(converted.exit_code, 0) << "sox (scripts/debian-packages.txt) must be installed";
    std::ifstream in(raw, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    clip_ = new std::vector<int16_t>(bytes.size() / 2);
    std::memcpy(clip_->data(), bytes.data(), clip_->size() * 2);

    // Only this configuration: ALSA reads ALSA_CONFIG_PATH before anything else.
    const fs::path conf = *dir_ / "asound.conf";
    std::ofstream out(conf);
    for (const char* pcm : {"vantora_test_mic", "vantora_test_mic_2"}) {
      out << "pcm." << pcm << " {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n"
          << "  infile \"" << raw.string() << "\"\n  format \"raw\"\n"
          << "  hint { show on description \"" << MIC_NAME << "\" }\n}\n";
    }
    out.close();
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete clip_;
  }

  static fs::path* dir_;
  static std::vector<int16_t>* clip_;
};

fs::path* AlsaFilePlugin::dir_ = nullptr;
std::vector<int16_t>* AlsaFilePlugin::clip_ = nullptr;

TEST_F(AlsaFilePlugin, TheDeviceListNamesBothMicrophones) {
  auto host = platform::alsa_audio_host();
  auto list = audio_devices_list(*host);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, MIC_NAME);
  EXPECT_EQ(list[0].id, "vantora_test_mic");
  EXPECT_EQ(list[1].name, std::string(MIC_NAME) + " (2)");
  EXPECT_EQ(list[1].id, "vantora_test_mic_2");
  // Without a "default" of ALSA's own, a bare Start records from the first
  // device listed, and the list says so.
  EXPECT_TRUE(list[0].is_default);
  EXPECT_FALSE(list[1].is_default);
  auto channels = input_channel_list(*host);
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_GE(channels[0].channels, 2);
  auto device = input_device_by_index(*host, 0);
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(*config, (platform::StreamConfig{2, 48000, platform::SampleFormat::I16}));
}

TEST_F(AlsaFilePlugin, CaptureReproducesTheClipsMonoMix) {
  ASSERT_FALSE(clip_->empty());
  const size_t frames = clip_->size() / 2;
  AudioPipe pipe = make_audio_pipe();
  CaptureInputs in;
  in.ports.clock = std::make_shared<ProcessClock>(base::system_clock());
  in.ports.audio_host = platform::alsa_audio_host();
  in.ports.waits = real_waits();
  in.ports.emit = [](const std::string&, const std::string&) {};
  in.ports.trace = [](std::string_view t) { ADD_FAILURE() << t; };
  in.ports.keep_awake = [](bool) {};
  in.device_index = 1;
  in.session_rate = 48000;
  in.gain = std::make_shared<CaptureGain>();
  in.sender = pipe.sender;
  in.running = std::make_shared<std::atomic<bool>>(true);
  in.run_stop = std::make_shared<StopSignal>();
  in.voice = make_voice_activity(0);
  pipe.sender.reset();

  std::expected<void, std::string> ended;
  std::thread capture([&] { ended = run_capture(in); });
  AudioChunk got;
  while (got.size() < frames) {
    auto chunk = pipe.receiver->recv();
    if (!chunk) break;
    got.insert(got.end(), chunk->begin(), chunk->end());
  }
  in.run_stop->raise();
  capture.join();
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_GE(got.size(), frames);

  size_t worst_at = 0;
  int worst = 0;
  int16_t loudest = 0;
  for (size_t f = 0; f < frames; ++f) {
    const int expected = static_cast<int>(((*clip_)[2 * f] + (*clip_)[2 * f + 1]) / 2.0f);
    const int diff = std::abs(expected - got[f]);
    if (diff > worst) {
      worst = diff;
      worst_at = f;
    }
    loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(expected)));
  }
  EXPECT_LE(worst, 1) << "frame " << worst_at << " of " << frames;
  EXPECT_GT(loudest, 3000) << "the clip holds speech";
  auto v = in.voice->lock();
  EXPECT_GT((*v)->window_voiced, 0u) << "the meter heard the voice";
}

}  // namespace
}  // namespace vantora::transcription
