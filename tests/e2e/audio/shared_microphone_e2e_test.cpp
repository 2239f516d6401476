// One microphone, two users, on a real PulseAudio server of the test's own:
// the broadcast's recording of a source (the core's capture for the page)
// and a listening stream of the same source start and stop apart, and
// neither loses sound while the other comes and goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/capture/sound_input.h"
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

// A listening stream of `id`: 16 kHz mono, as the speech engine takes it.
struct Listening {
  std::atomic<size_t> samples{0};
  std::unique_ptr<platform::InputStream> stream;

  bool start(platform::AudioHost& host, const std::string& id) {
    auto devices = host.input_devices();
    if (!devices) return false;
    for (auto& d : *devices) {
      if (d->id() != id) continue;
      auto s = d->build_input_stream({1, 16000, platform::SampleFormat::I16},
                                     [this](const platform::InputBuffer& b) { samples += b.samples; }, {});
      if (!s || !(*s)->play()) return false;
      stream = std::move(*s);
      return true;
    }
    return false;
  }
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
    ASSERT_TRUE(listening.start(*host, "desk.monitor"));
    EXPECT_TRUE(listening.hears_within(5000ms)) << "listening hears nothing beside the broadcast";
    EXPECT_GT(broadcast_frames_over(captures, 1000ms), 36000u) << "the broadcast lost sound while listening ran";
    listening.stream.reset();
    EXPECT_GT(broadcast_frames_over(captures, 1000ms), 36000u) << "the broadcast lost sound when listening stopped";
    EXPECT_TRUE(captures.running("broadcast"));
  }

  // And the other way round: the broadcast's source goes while listening runs.
  Listening listening;
  ASSERT_TRUE(listening.start(*host, "desk.monitor"));
  ASSERT_TRUE(listening.hears_within(5000ms));
  EXPECT_TRUE(captures.stop("broadcast"));
  EXPECT_TRUE(listening.hears_within(2000ms)) << "listening lost sound when the broadcast stopped";
  ASSERT_TRUE(captures.start("broadcast", "desk.monitor", *host, {}));
  EXPECT_TRUE(listening.hears_within(2000ms)) << "listening lost sound when the broadcast started again";
  EXPECT_GT(broadcast_frames_over(captures, 1000ms), 24000u);
  listening.stream.reset();
  captures.stop("broadcast");
  (void)player->terminate(std::chrono::seconds(10));
  for (const auto& [k, v] : server->env()) unsetenv(k.c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace vantora::capture
