// A sermon clip spoken by Festival, played as the microphone into a real
// on-device listening run of the program (vantora-invoke, pocketsphinx):
// the windows get interim and final transcript items, and live detection
// shows each reference the engine heard right. Once through the capture
// layer's clip input, faster than spoken; once through a real ALSA device
// that plays the clip at its own rate (the tests' WAV microphone), so the
// capture thread, the downmix and the resampler are the program's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/shell/test_process.h"

namespace {

namespace fs = std::filesystem;
using vantora::testing::run_process;

// The event's payload as the program writes a detected Romans 8:28.
constexpr const char* ROMANS_8_28 = R"(\"book\":\"Romans\",\"chapter\":8,\"verseStart\":28)";

class Listening : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("listening-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override {
    ::unsetenv("ALSA_CONFIG_PATH");
    fs::remove_all(dir_);
  }

  // 48 kHz mono 16-bit, with quiet before (the engine gets ready while the
  // capture runs; what it hears then is thrown away) and after (the quiet
  // that ends the utterance).
  void speak(const std::string& text, int channels = 1) {
    std::ofstream(dir_ / "sermon.txt") << text;
    auto spoken = run_process({"text2wave", (dir_ / "sermon.txt").string(), "-o", (dir_ / "voice.wav").string()});
    ASSERT_EQ(spoken.exit_code, 0) << "festival with festvox-us-slt-hts (scripts/debian-packages.txt) is needed";
    auto made = run_process({"sox", (dir_ / "voice.wav").string(), "-r", "48000", "-c", std::to_string(channels), "-b",
                             "16", "-e", "signed-integer", (dir_ / "sermon.wav").string(), "pad", "16", "3"});
    ASSERT_EQ(made.exit_code, 0) << "sox (scripts/debian-packages.txt) is needed";
  }

  // The program's ALSA sees one microphone: the WAV microphone playing the clip.
  void alsa_microphone() {
    const fs::path conf = dir_ / "asound.conf";
    std::ofstream(conf) << "pcm_type.vantora_wav { lib \"" << VANTORA_WAV_MICROPHONE << "\" }\n"
                        << "pcm.vantora_sermon { type vantora_wav file \"" << (dir_ / "sermon.wav").string()
                        << "\" hint { show on description \"Sermon microphone\" } }\n";
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }

  // Without a speed the clip is not given to the program: it listens to the
  // first ALSA microphone. The run is stopped once the last reference is
  // detected (a busy machine's engine may take minutes), then the script
  // waits for the Stop and the run's last final, which a Stop in mid-sentence
  // makes of the words heard.
  std::string listen(std::optional<double> speed) {
    std::ofstream(dir_ / "data" / "settings.json")
        << R"({"stt_provider": "local-parakeet", "local_stt_testing": true, "mic_device_index": 0})";
    std::ostringstream script;
    if (speed) {
      script << R"({"audio": ")" << (dir_ / "sermon.wav").string() << R"(", "speed": )" << *speed << "}\n";
    }
    script << R"({"cmd": "transcription_start"})" << "\n"
           << R"({"wait_for": {"event": "scripture_detected", "text": ")" << ROMANS_8_28 << R"("}, "timeout_ms": 240000})"
           << "\n"
           << R"({"cmd": "transcription_stop"})" << "\n"
           << R"({"wait_for": {"event": "transcription_status", "text": "\"stopped\""}})" << "\n"
           << R"({"wait_for": {"event": "transcript_update", "text": "\"isFinal\":true"}})" << "\n";
    auto run = run_process({VANTORA_INVOKE, "--app-data", (dir_ / "data").string()}, script.str());
    EXPECT_EQ(run.exit_code, 0) << run.out;
    return run.out;
  }

  fs::path dir_;
};

size_t count(const std::string& out, const std::string& part) {
  size_t n = 0;
  for (size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++n;
  return n;
}

const char* const SERMON =
    "Turn with me to John chapter three verse sixteen. For God so loved the world. "
    "Now open to Romans chapter eight verse twenty eight.";

void expect_both_references_heard(const std::string& out) {
  EXPECT_NE(out.find(R"("message":"Listening: on this computer")"), std::string::npos) << out;
  EXPECT_GE(count(out, R"("isFinal":false)"), 3u) << out;
  EXPECT_GE(count(out, R"("isFinal":true)"), 1u) << out;
  EXPECT_NE(out.find(R"("book":"John","chapter":3,"verseStart":16)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("book":"Romans","chapter":8,"verseStart":28)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("ok":true,"wait_for":"scripture_detected")"), std::string::npos) << out;
  EXPECT_EQ(out.find(R"("transcription_status","payload":"error")"), std::string::npos) << out;
}

TEST_F(Listening, ASermonClipOnThisComputerReachesTheTranscriptAndLiveDetection) {
  speak(SERMON);
  // Twice as fast as it was spoken.
  const std::string out = listen(2.0);
  expect_both_references_heard(out);
}

// Stereo at 48 kHz, in real time: the capture thread reads the device a
// period at a time, mixes the two channels down and converts to 16 kHz.
TEST_F(Listening, ASermonPlayedThroughAnAlsaMicrophoneReachesLiveDetection) {
  // The quiet before the speech is the engine's time to get ready, as for
  // the clip above; the device plays from the Start on.
  speak(SERMON, 2);
  alsa_microphone();
  const std::string out = listen(std::nullopt);
  expect_both_references_heard(out);
}

}  // namespace
