// Two sermon passages spoken by Festival play through an ALSA microphone
// (the tests' WAV microphone) into the real program under a private X
// server, listening on this computer with Auto Display on: the operator
// window lists both verses as they are said, and the display, live from the
// start, shows each verse the preacher named and never a wrong one first.
// The preacher begins a second after Start, so nothing said while the
// engine gets ready may be lost. Screenshots go to <build>/ui/screenshots.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/test_process.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using vantora::testing::run_process;

// Said the way a preacher announces them, one passage after the other with
// a breath between.
const char* const PASSAGES[] = {
    "Please turn with me to First John chapter four verse eight. He that loveth not knoweth not God.",
    "Now look at Romans chapter five verse eight. While we were yet sinners, Christ died for us.",
};
constexpr const char* FIRST_TEXT = "He that loveth not knoweth not God; for God is love.";
constexpr const char* SECOND_TEXT =
    "But God commendeth his love toward us, in that, while we were yet sinners, Christ died for us.";

class AutoDisplayListening : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(::testing::TempDir()) / ("ui-auto-display-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "data" / "app.vantora.desktop");
  }
  void TearDown() override {
    ::unsetenv("ALSA_CONFIG_PATH");
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // One second of quiet before the first word, two seconds between the
  // passages and four after: 48 kHz mono, as a USB microphone gives it.
  void speak() {
    std::vector<std::string> parts;
    for (size_t i = 0; i < std::size(PASSAGES); ++i) {
      const fs::path txt = home_ / ("passage" + std::to_string(i) + ".txt");
      const fs::path wav = home_ / ("passage" + std::to_string(i) + ".wav");
      std::ofstream(txt) << PASSAGES[i];
      auto spoken = run_process({"text2wave", txt.string(), "-o", wav.string()});
      ASSERT_EQ(spoken.exit_code, 0) << "festival with festvox-us-slt-hts (scripts/debian-packages.txt) is needed";
      const fs::path even = home_ / ("even" + std::to_string(i) + ".wav");
      auto made = run_process({"sox", wav.string(), "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer",
                               even.string(), "pad", i == 0 ? "1" : "2", "0"});
      ASSERT_EQ(made.exit_code, 0) << "sox (scripts/debian-packages.txt) is needed";
      parts.push_back(even.string());
    }
    std::vector<std::string> join = {"sox"};
    join.insert(join.end(), parts.begin(), parts.end());
    join.insert(join.end(), {(home_ / "sermon.wav").string(), "pad", "0", "4"});
    auto joined = run_process(join);
    ASSERT_EQ(joined.exit_code, 0) << joined.out;
    const fs::path conf = home_ / "asound.conf";
    std::ofstream(conf) << "pcm_type.vantora_wav { lib \"" << VANTORA_WAV_MICROPHONE << "\" }\n"
                        << "pcm.vantora_sermon { type vantora_wav file \"" << (home_ / "sermon.wav").string()
                        << "\" hint { show on description \"Sermon microphone\" } }\n";
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }

  fs::path home_;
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

// The display's lines, in order, that say what it shows.
std::vector<std::string> display_lines(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  for (std::string l; std::getline(lines, l);)
    if (auto at = l.find("vantora: display shows "); at != std::string::npos) out.push_back(l.substr(at));
  return out;
}

// The books and numbers are ones this voice and engine hear every time
// (bench/accuracy measures how well the engine hears the rest): this test
// guards the road from the microphone to the list and the display. Numbers
// of one word that is no everyday word: "verse twenty" heard before its
// "eight" may go up on its own on a machine where the engine runs behind,
// and "verse one" was once heard as "verse want in".
TEST_F(AutoDisplayListening, BothVersesListedAndTheDisplayShowsEachAsItIsSaid) {
  speak();
  if (HasFatalFailure()) return;
  std::ofstream(home_ / "data" / "app.vantora.desktop" / "settings.json")
      << R"({"stt_provider": "local-parakeet", "local_stt_testing": true, "mic_device_index": 0,)"
      << R"( "auto_display": true, "output_mode": "fullscreen"})";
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

  // F5: the display goes live first, so the congregation would see every
  // verse Auto Display puts up; the keyboard comes back to the operator.
  ASSERT_TRUE(xs->key("F5"));
  auto display = xs->find_window("Vantora — Display", seconds(30));
  ASSERT_TRUE(display) << c->output();
  ASSERT_TRUE(xs->activate(*main, seconds(20)));

  // Alt+L: Start listening; the microphone plays from the Start on.
  ASSERT_TRUE(xs->key("alt+l"));
  ASSERT_TRUE(c->wait_for_line("vantora: detected 1 John 4:8 KJV", seconds(120))) << c->output();
  ASSERT_TRUE(c->wait_for_line(std::string("vantora: display shows scripture: ") + FIRST_TEXT, seconds(30)))
      << c->output();
  ASSERT_TRUE(c->wait_for_line("vantora: detected Romans 5:8 KJV", seconds(60))) << c->output();
  ASSERT_TRUE(c->wait_for_line(std::string("vantora: display shows scripture: ") + SECOND_TEXT, seconds(30)))
      << c->output();
  keep(*xs, *display, "auto-display-display.png");

  // Alt+L: Stop. Whatever the run still had to say (the last passage's
  // final) has been said once the panel shows it stopped.
  const size_t before_stop = c->output().size();
  ASSERT_TRUE(xs->key("alt+l"));
  ASSERT_TRUE(c->wait_for_line_after(before_stop, "vantora: listening panel says Not listening", seconds(30)))
      << c->output();

  // The operator's list holds the two verses and nothing else; the display
  // showed the first, then the second, and no other verse on the way.
  std::vector<std::string> detected;
  std::istringstream lines(c->output());
  for (std::string l; std::getline(lines, l);)
    if (auto at = l.find("vantora: detected "); at != std::string::npos) detected.push_back(l.substr(at + 18));
  EXPECT_EQ(detected, (std::vector<std::string>{"1 John 4:8 KJV", "Romans 5:8 KJV"})) << c->output();
  std::vector<std::string> verses_shown;
  for (const auto& l : display_lines(c->output()))
    if (l.starts_with("vantora: display shows scripture: ") &&
        (verses_shown.empty() || verses_shown.back() != l))
      verses_shown.push_back(l.substr(34));
  ASSERT_FALSE(verses_shown.empty()) << c->output();
  EXPECT_EQ(verses_shown.front().rfind(FIRST_TEXT, 0), 0u) << "the first verse shown: " << verses_shown.front();
  EXPECT_EQ(verses_shown.back().rfind(SECOND_TEXT, 0), 0u) << "the verse shown last: " << verses_shown.back();
  EXPECT_EQ(verses_shown.size(), 2u) << c->output();

  // F5 ends live: the display window no longer covers the operator's, whose
  // list is then kept as the operator saw it.
  ASSERT_TRUE(xs->activate(*main, seconds(20)));
  ASSERT_TRUE(xs->key("F5"));
  keep(*xs, *main, "auto-display-operator.png");

  EXPECT_EQ(c->terminate(seconds(30)), 0);
}

}  // namespace
}  // namespace vantora::e2e
