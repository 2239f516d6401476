// Whisper from the Hugging Face hub as the program's on-device engine: the
// hub's tiny.en checkpoint, converted by the engine's converter, lies in the
// models folder as speech-en-1.bin; the real program under a private X
// server with Auto Display on says in its listening panel that Whisper
// listens, and a preacher's sentence played through an ALSA microphone (the
// tests' WAV microphone) puts John 3:16 on the display. The hub out of reach
// fails the test with that reason. Screenshots go to <build>/ui/screenshots.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/test_process.h"
#include "app/transcription/local/engine/whisper/hub_fixture.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/model_catalogue.h"
#include "app/transcription/local/model_record.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using vantora::testing::run_process;

// Said as a preacher says it: a greeting running into the reference, the
// reference into the verse.
constexpr const char* SERMON =
    "Good morning church, please turn with me to John chapter three verse sixteen, for God so loved the world, "
    "that he gave his only begotten Son.";
constexpr const char* JOHN_3_16 =
    "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not "
    "perish, but have everlasting life.";

class WhisperListening : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(::testing::TempDir()) / ("ui-whisper-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    data_ = home_ / "data" / "app.vantora.desktop";
    fs::create_directories(data_ / "models");
  }
  void TearDown() override {
    ::unsetenv("ALSA_CONFIG_PATH");
    if (auto left = remove_home(home_)) ADD_FAILURE() << *left;
  }

  // The hub's tiny.en as the engine's converter makes it, where a download
  // would leave it.
  void place_model() {
    auto model = transcribe_engine::testing::hub_ggml_model("tiny.en", transcribe_engine::WhisperQuant::Q8_0);
    ASSERT_TRUE(model) << "Whisper tiny.en from " << transcribe_engine::testing::hub_endpoint() << ": "
                       << model.error();
    std::error_code ec;
    fs::copy_file(*model, data_ / "models" / "speech-en-1.bin", fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << "cannot copy " << model->string() << ": " << ec.message();
    // Its speed test already passed here, as after a download: the verdict
    // depends on what else the computer is doing, and the speed test has
    // tests of its own; this one is about the verse a passage puts up.
    const auto* tiny = transcription_local::catalogue_model("whisper-tiny.en");
    ASSERT_NE(tiny, nullptr);
    auto version = transcription_local::engine_version();
    ASSERT_TRUE(version) << version.error();
    auto record = transcription_local::record_of(*tiny, "hub");
    record.quant = "q8_0";
    record.tested_engine = *version;
    record.verdict = "usual";
    record.usual_x = 2.0;
    auto failed = transcription_local::write_model_record(data_ / "models", record);
    ASSERT_FALSE(failed) << *failed;
  }

  // Festival's voice, a second of quiet before and four after, at 48 kHz
  // mono as a USB microphone gives it.
  void speak() {
    const fs::path txt = home_ / "sermon.txt", said = home_ / "said.wav", wav = home_ / "sermon.wav";
    std::ofstream(txt) << SERMON;
    auto spoken = run_process({"text2wave", txt.string(), "-o", said.string()});
    ASSERT_EQ(spoken.exit_code, 0) << "festival with festvox-us-slt-hts (scripts/debian-packages.txt) is needed";
    auto made = run_process({"sox", said.string(), "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer",
                             wav.string(), "pad", "1", "4"});
    ASSERT_EQ(made.exit_code, 0) << "sox (scripts/debian-packages.txt) is needed: " << made.out;
    const fs::path conf = home_ / "asound.conf";
    std::ofstream(conf) << "pcm_type.vantora_wav { lib \"" << VANTORA_WAV_MICROPHONE << "\" }\n"
                        << "pcm.vantora_sermon { type vantora_wav file \"" << wav.string()
                        << "\" hint { show on description \"Pulpit microphone\" } }\n";
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }

  fs::path home_, data_;
};

// The window's picture once the page has painted something, kept as `name`.
void keep(XSession& x, unsigned long window, const std::string& name) {
  const fs::path dir = fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots";
  fs::create_directories(dir);
  std::optional<Picture> shot;
  for (int i = 0; i < 100 && !(shot && shot->ink() >= 0.005); ++i) {
    if (i > 0) usleep(100 * 1000);
    shot = x.capture(window);
  }
  ASSERT_TRUE(shot) << "cannot read the window for " << name;
  EXPECT_TRUE(shot->write_png((dir / name).string())) << name;
}

// What followed "vantora: <prefix>" on each such line, in order.
std::vector<std::string> lines_after(const std::string& output, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  const std::string key = "vantora: " + prefix;
  for (std::string l; std::getline(lines, l);)
    if (auto at = l.find(key); at != std::string::npos) out.push_back(l.substr(at + key.size()));
  return out;
}

// Which of `lines` came first (its index), or -1 once `timeout` has passed.
int first_of(Child& c, const std::vector<std::string>& lines, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t best = std::string::npos;
    int found = -1;
    for (size_t i = 0; i < lines.size(); ++i)
      if (auto at = c.output().find(lines[i]); at < best) best = at, found = static_cast<int>(i);
    if (found >= 0) return found;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    c.wait_for_line_after(c.output().size(), "vantora: ", std::min(left, std::chrono::milliseconds(500)));
  }
}

// The last line holding `text`, whole.
std::string latest_line(const std::string& output, const std::string& text) {
  auto at = output.rfind(text);
  if (at == std::string::npos) return "(none)";
  return output.substr(at, output.find('\n', at) - at);
}

TEST_F(WhisperListening, TheHubsTinyModelListensAndTheDisplayShowsTheVerseThePreacherNamed) {
  const auto began = std::chrono::steady_clock::now();
  place_model();
  if (HasFatalFailure()) return;
  speak();
  if (HasFatalFailure()) return;
  std::ofstream(data_ / "settings.json")
      << R"({"stt_provider": "local-parakeet", "mic_device_index": 0, "auto_display": true,)"
      << R"( "output_mode": "fullscreen"})";
  // Nothing listens on a port just found free: no cloud.
  ::setenv("VANTORA_API_URL", ("http://127.0.0.1:" + std::to_string(free_loopback_port())).c_str(), 1);
  auto x = XDisplay::start("1920x1080x24");
  ASSERT_TRUE(x) << x.error();
  auto c = start_program(std::string(VANTORA_BINARY_DIR) + "/app/main/vantora", home_.string(), x->name());
  ::unsetenv("VANTORA_API_URL");
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->wait_for_line("vantora: operator page ready", seconds(90))) << c->output();
  auto xs = XSession::open(x->name());
  ASSERT_TRUE(xs) << "no XTEST on " << x->name();
  auto main = xs->find_window("Vantora", seconds(30));
  ASSERT_TRUE(main);
  ASSERT_TRUE(xs->activate(*main, seconds(20))) << "the operator window never got the keyboard";

  // The panel says Whisper listens, without a new speed test.
  const auto which = first_of(*c, {"vantora: on-device engine whisper", "vantora: speed test"}, seconds(120));
  ASSERT_EQ(which, 0) << "the program did not take the tested model as it is: "
                      << latest_line(c->output(), "vantora: speed test") << "\n" << c->output();
  keep(*xs, *main, "whisper-operator-ready.png");

  // F5: live first, so the congregation would see what Auto Display puts
  // up; then Alt+L starts listening and the microphone plays.
  ASSERT_TRUE(xs->key("F5"));
  auto display = xs->find_window("Vantora — Display", seconds(30));
  ASSERT_TRUE(display) << c->output();
  ASSERT_TRUE(xs->activate(*main, seconds(20)));
  ASSERT_TRUE(xs->key("alt+l"));
  ASSERT_TRUE(c->wait_for_line("vantora: detected John 3:16 KJV", seconds(120))) << c->output();
  ASSERT_TRUE(c->wait_for_line(std::string("vantora: display shows scripture: ") + JOHN_3_16, seconds(30)))
      << c->output();
  keep(*xs, *display, "whisper-display.png");

  const size_t before_stop = c->output().size();
  ASSERT_TRUE(xs->key("alt+l"));
  ASSERT_TRUE(c->wait_for_line_after(before_stop, "vantora: listening panel says Not listening", seconds(30)))
      << c->output();

  // What the run said, for the log: the speed test, the engine, what was
  // heard and put up.
  for (const char* what : {"speed test ", "on-device engine ", "heard ", "detected "})
    for (const auto& l : lines_after(c->output(), what)) std::cout << what << l << "\n";

  // Whisper listened the whole run: the engine never went back to the
  // shipped one.
  const auto engines = lines_after(c->output(), "on-device engine ");
  ASSERT_FALSE(engines.empty());
  EXPECT_EQ(engines.back().rfind("whisper", 0), 0u) << engines.back();
  // The verse the preacher named and no other went up.
  std::vector<std::string> shown;
  for (const auto& l : lines_after(c->output(), "display shows scripture: "))
    if (shown.empty() || shown.back() != l) shown.push_back(l);
  ASSERT_FALSE(shown.empty()) << c->output();
  EXPECT_EQ(shown.front().rfind(JOHN_3_16, 0), 0u) << "the first verse shown: " << shown.front();
  EXPECT_EQ(shown.size(), 1u) << c->output();

  // F5 ends live; the operator's window is kept as the operator saw it,
  // then Settings, Listening (Alt+E) beside it.
  ASSERT_TRUE(xs->activate(*main, seconds(20)));
  ASSERT_TRUE(xs->key("F5"));
  keep(*xs, *main, "whisper-operator-after.png");
  const size_t before_settings = c->output().size();
  ASSERT_TRUE(xs->key("alt+e"));
  ASSERT_TRUE(c->wait_for_line_after(before_settings, "vantora: settings show listening", seconds(30)))
      << c->output();
  keep(*xs, *main, "whisper-settings-listening.png");

  EXPECT_EQ(c->terminate(seconds(30)), 0);
  std::cout << "the whole run took "
            << std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - began).count() << " s\n";
}

}  // namespace
}  // namespace vantora::e2e
