// One microphone, two users, on a real PulseAudio server of the test's own:
// the broadcast's recording of a source (the core's capture for the page)
// and the speech engine's capture thread on the same source start and stop
// apart, and neither loses sound while the other comes and goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/capture/sound_input.h"
#include "app/base/clock.h"
#include "app/transcription/audio.h"
#include "app/transcription/capture.h"
#include "platform/audio_input.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/sound_server.h"

namespace vantora::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Frames the broadcast capture delivers over `span`, taken as the page does.
size_t broadcast_frames_over(SoundCaptures& captures, std::chrono::milliseconds span) {
  size_t frames = 0;
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    frames += captures.take("broadcast").size() / 2;
    std::this_thread::sleep_for(20ms);
  }
  return frames + captures.take("broadcast").size() / 2;
}

// Listening on `id`: the speech engine's own capture thread (the one a
// transcription run starts), handing 16 kHz mono to a reader that counts it.
struct Listening {
  std::atomic<size_t> samples{0};
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<transcription::StopSignal> stop = std::make_shared<transcription::StopSignal>();
  std::thread capture, reader;
  std::atomic<bool> failed{false};

  bool start(std::shared_ptr<platform::AudioHost> host, const std::string& id) {
    auto devices = host->input_devices();
    if (!devices) return false;
    std::optional<int64_t> index;
    for (size_t i = 0; i < devices->size(); ++i)
      if ((*devices)[i]->id() == id) index = static_cast<int64_t>(i);
    if (!index) return false;
    transcription::CaptureInputs in;
    in.ports.clock = std::make_shared<transcription::ProcessClock>(base::system_clock());
    in.ports.audio_host = std::move(host);
    in.ports.waits = transcription::real_waits();
    in.ports.emit = [](const std::string&, const std::string&) {};
    in.ports.trace = [](std::string_view) {};
    in.ports.keep_awake = [](bool) {};
    in.device_index = index;
    in.session_rate = 16000;
    in.gain = std::make_shared<transcription::CaptureGain>();
    auto pipe = transcription::make_audio_pipe();
    in.sender = pipe.sender;
    in.running = running;
    in.run_stop = stop;
    in.voice = transcription::make_voice_activity(0);
    capture = std::thread([this, in = std::move(in)] { failed = !transcription::run_capture(in); });
    reader = std::thread([this, r = std::move(pipe.receiver)] {
      while (running->load()) {
        if (auto chunk = r->channel().recv_for(std::chrono::milliseconds(50))) samples += chunk->size();
      }
    });
    return true;
  }
  void end() {
    running->store(false);
    stop->raise();
    if (capture.joinable()) capture.join();
    if (reader.joinable()) reader.join();
  }
  ~Listening() { end(); }
  bool hears_within(std::chrono::milliseconds limit) {
    const size_t from = samples;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (samples >= from + 8000) return true;  // half a second of speech
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST(SharedMicrophone, ListeningAndTheBroadcastStartAndStopApart) {
  const fs::path dir = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("shared-mic-" + std::to_string(getpid()));
  fs::remove_all(dir);
  auto server = e2e::SoundServer::start(
      dir / "sound", {"module-null-sink sink_name=desk rate=48000"});
  ASSERT_TRUE(server) << server.error();
  // The desk plays a steady tone for longer than the test runs.
  ASSERT_EQ(server->run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", (dir / "tone.wav").string(), "synth", "120",
                         "sine", "440", "vol", "0.5"}), 0) << "sox is needed";
  auto player = e2e::Child::start({"paplay", "-d", "desk", (dir / "tone.wav").string()}, server->env(), true);
  ASSERT_TRUE(player) << player.error();
  for (const auto& [k, v] : server->env()) setenv(k.c_str(), v.c_str(), 1);
  auto host = platform::pulse_audio_input_host();

  SoundCaptures captures;
  auto started = captures.start("broadcast", "desk.monitor", *host, {});
  ASSERT_TRUE(started) << started.error();
  // The player needs a moment to start: the first sound is waited for.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (captures.take("broadcast").empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // A second's sound is 48000 frames; a busy machine delivers in bursts.
  ASSERT_GT(broadcast_frames_over(captures, 1000ms), 24000u) << "the broadcast hears nothing";

  // Listening starts and stops while the broadcast records.
  for (int round = 0; round < 2; ++round) {
    Listening listening;
    ASSERT_TRUE(listening.start(host, "desk.monitor"));
    EXPECT_TRUE(listening.hears_within(5000ms)) << "listening hears nothing beside the broadcast";
    EXPECT_GT(broadcast_frames_over(captures, 1000ms), 36000u) << "the broadcast lost sound while listening ran";
    listening.end();
    EXPECT_FALSE(listening.failed) << "listening could not open the microphone the broadcast records";
    EXPECT_GT(broadcast_frames_over(captures, 1000ms), 36000u) << "the broadcast lost sound when listening stopped";
    EXPECT_TRUE(captures.running("broadcast"));
  }

  // And the other way round: the broadcast's source goes while listening runs.
  Listening listening;
  ASSERT_TRUE(listening.start(host, "desk.monitor"));
  ASSERT_TRUE(listening.hears_within(5000ms));
  EXPECT_TRUE(captures.stop("broadcast"));
  EXPECT_TRUE(listening.hears_within(2000ms)) << "listening lost sound when the broadcast stopped";
  ASSERT_TRUE(captures.start("broadcast", "desk.monitor", *host, {}));
  EXPECT_TRUE(listening.hears_within(2000ms)) << "listening lost sound when the broadcast started again";
  EXPECT_GT(broadcast_frames_over(captures, 1000ms), 24000u);
  listening.end();
  captures.stop("broadcast");
  (void)player->terminate(std::chrono::seconds(10));
  for (const auto& [k, v] : server->env()) unsetenv(k.c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The sound server says which card a source is on, so a camera finds its own
// microphone: a source that claims a webcam's card, beside one of another
// (sources remapped from a null sink's monitor, which take properties).
TEST(SharedMicrophone, ACameraFindsItsOwnMicrophoneOnTheSoundServer) {
  const fs::path dir = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("camera-mic-" + std::to_string(getpid()));
  fs::remove_all(dir);
  auto server = e2e::SoundServer::start(
      dir / "sound",
      {"module-null-sink sink_name=hw",
       "module-remap-source master=hw.monitor source_name=room source_properties=\"device.description='Room' "
       "sysfs.path=/devices/pci0000:00/0000:00:1f.3/sound/card0\"",
       "module-remap-source master=hw.monitor source_name=webcam source_properties=\"device.description='HD Webcam' "
       "sysfs.path=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2/sound/card1\""});
  ASSERT_TRUE(server) << server.error();
  for (const auto& [k, v] : server->env()) setenv(k.c_str(), v.c_str(), 1);
  auto host = platform::pulse_audio_input_host();
  auto mic = own_microphone_of("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", *host);
  for (const auto& [k, v] : server->env()) unsetenv(k.c_str());
  ASSERT_TRUE(mic) << "the webcam's microphone was not found";
  EXPECT_EQ(mic->id(), "webcam");
  EXPECT_EQ(mic->name().value_or(""), "HD Webcam");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace vantora::capture
