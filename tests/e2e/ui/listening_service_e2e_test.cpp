// A whole service in the real program under a private X server, from the
// keyboard as an operator would: Start listening on this computer (Alt+L)
// while a sermon spoken by Festival plays through an ALSA microphone (the
// tests' WAV microphone), the words reach the transcript and the spoken
// references the detected column, the newest is put up (Alt+D) and shown
// live (F5), listening stops (Alt+L), and History (Alt+H) lists the session
// with its verses and finds it by its words. Screenshots of the operator
// window and the display go to <build>/ui/screenshots.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/shell/test_process.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/sound_server.h"
#include "app/net/ws_fake_server.h"
#include "tests/e2e/framework/x_session.h"
#include "tests/fake_cloud/fake_cloud.h"
#include "platform/keyring_test_session.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using vantora::testing::run_process;

constexpr const char* SERMON =
    "Turn with me to John chapter three verse sixteen. For God so loved the world. "
    "Now open to Romans chapter eight verse twenty eight.";
constexpr const char* ROMANS_8_28 =
    "And we know that all things work together for good to them that love God, to them who are the called "
    "according to his purpose.";

// The window's picture once it shows more than a blank page (a window just
// opened may still be painting), kept under `name`.
void keep(XSession& x, unsigned long window, const std::string& name, double min_ink = 0.005) {
  fs::path dir = fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots";
  fs::create_directories(dir);
  std::optional<Picture> shot;
  for (int i = 0; i < 100 && !(shot && shot->ink() >= min_ink); ++i) {
    if (i > 0) usleep(100 * 1000);
    shot = x.capture(window);
  }
  if (!shot) return ADD_FAILURE() << "cannot read the window for " << name;
  EXPECT_TRUE(shot->write_png((dir / name).string())) << name;
  EXPECT_GE(shot->ink(), min_ink) << name << " looks blank";
}

// The window's next picture that differs from `from` (what the page changed
// may be painted a moment after its console spoke), or the last one read.
std::optional<Picture> changed_from(XSession& x, unsigned long window, const std::optional<Picture>& from) {
  std::optional<Picture> now = x.capture(window);
  for (int i = 0; i < 50 && from && now && now->pixels == from->pixels; ++i) {
    usleep(100 * 1000);
    now = x.capture(window);
  }
  return now;
}

// The window's picture once it has changed from `from` and then stayed the
// same for a moment: a page that changed in several steps has painted all.
std::optional<Picture> settled_after(XSession& x, unsigned long window, const std::optional<Picture>& from) {
  std::optional<Picture> now = changed_from(x, window, from);
  for (int i = 0; i < 50 && now; ++i) {
    usleep(200 * 1000);
    std::optional<Picture> next = x.capture(window);
    if (next && next->pixels == now->pixels) break;
    now = next;
  }
  return now;
}

class ListeningService : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(::testing::TempDir()) / ("ui-listening-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "data" / "app.vantora.desktop");
  }
  void TearDown() override {
    ::unsetenv("ALSA_CONFIG_PATH");
    // The program's helpers may still be taking their own folders away.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // Quiet before the words (the engine gets ready while the device plays)
  // and after them (the quiet that ends the utterance).
  void speak() {
    std::ofstream(home_ / "sermon.txt") << SERMON;
    auto spoken = run_process({"text2wave", (home_ / "sermon.txt").string(), "-o", (home_ / "voice.wav").string()});
    ASSERT_EQ(spoken.exit_code, 0) << "festival with festvox-us-slt-hts (scripts/debian-packages.txt) is needed";
    auto made = run_process({"sox", (home_ / "voice.wav").string(), "-r", "48000", "-c", "1", "-b", "16", "-e",
                             "signed-integer", (home_ / "sermon.wav").string(), "pad", "16", "4"});
    ASSERT_EQ(made.exit_code, 0) << "sox (scripts/debian-packages.txt) is needed";
    const fs::path conf = home_ / "asound.conf";
    std::ofstream(conf) << "pcm_type.vantora_wav { lib \"" << VANTORA_WAV_MICROPHONE << "\" }\n"
                        << "pcm.vantora_sermon { type vantora_wav file \"" << (home_ / "sermon.wav").string()
                        << "\" hint { show on description \"Sermon microphone\" } }\n";
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }

  fs::path home_;
};

// The service from the operator's keyboard once the program is up: listen,
// see the words and both references, put the newest up and show it, stop,
// and find the session in History by its words. Screenshots are named
// after `kind`.
void serve(Child& c, XSession& xs, unsigned long main, const std::string& kind) {
  // Alt+L: Start listening. The words come in, and both references are
  // detected. On a busy two-core machine the engine runs at under half the
  // speed of speech, and the sermon's first final comes only at its end.
  ASSERT_TRUE(xs.key("alt+l"));
  ASSERT_TRUE(c.wait_for_line("vantora: heard “", seconds(240))) << c.output();
  ASSERT_TRUE(c.wait_for_line("vantora: detected John 3:16 KJV", seconds(120))) << c.output();
  ASSERT_TRUE(c.wait_for_line("vantora: detected Romans 8:28 KJV", seconds(120))) << c.output();
  // The engine may hear any of the sermon's ordinary words as others ("for
  // God so loved or look at"); the book of a verse it detected is surely in
  // its words, so the session is looked up by that.
  (void)settled_after(xs, main, std::nullopt);
  keep(xs, main, kind + "-operator.png");

  // Alt+D puts the newest detection up; F5 shows it to the audience, over
  // the operator's window while the operator keeps the keyboard.
  ASSERT_TRUE(xs.key("alt+d"));
  ASSERT_TRUE(c.wait_for_line("vantora: confirmed Romans 8:28 KJV by operator", seconds(30))) << c.output();
  ASSERT_TRUE(xs.key("F5"));
  auto display = xs.find_window("Vantora — Display", seconds(30));
  ASSERT_TRUE(display) << c.output();
  ASSERT_TRUE(c.wait_for_line(std::string("vantora: display shows scripture: ") + ROMANS_8_28, seconds(30)))
      << c.output();
  keep(xs, *display, kind + "-display.png");

  // Alt+L again stops; the session is kept. F5 ends live, so the keyboard
  // stays with the operator's window.
  ASSERT_TRUE(xs.key("alt+l"));
  ASSERT_TRUE(xs.key("F5"));
  EXPECT_TRUE(xs.wait_gone("Vantora — Display", seconds(30))) << c.output();
  ASSERT_TRUE(xs.activate(main, seconds(20)));

  // Alt+H: History, the search field ready; the session is there with its
  // verses, and its words find it.
  ASSERT_TRUE(xs.key("alt+h"));
  ASSERT_TRUE(c.wait_for_line("vantora: history lists 1 session, first ", seconds(30))) << c.output();
  // Tab to the Search button: no blinking caret, so the next change seen is
  // the list's.
  const auto listed = xs.capture(main);
  ASSERT_TRUE(xs.type("romans") && xs.key("Tab"));
  auto typed = changed_from(xs, main, listed);
  typed = changed_from(xs, main, typed);
  ASSERT_TRUE(xs.key("Return"));
  ASSERT_TRUE(c.wait_for_line("vantora: history lists 1 session with “romans”", seconds(30)))
      << c.output();
  const auto at = c.output().rfind("vantora: history lists 1 session with");
  const std::string line = c.output().substr(at, c.output().find('\n', at) - at);
  // Both references, and any verse the words passed on the way (an interim
  // "John 3:1" before "sixteen" is kept too).
  EXPECT_NE(line.find(" verses), said “"), std::string::npos) << line;
  EXPECT_NE(line.find("romans"), std::string::npos) << line;
  // A dark box of small text over the dimmed page, the line said under
  // the session.
  (void)settled_after(xs, main, typed);
  keep(xs, main, kind + "-history.png", 0.002);

  // The pages' consoles show no error.
  std::istringstream lines(c.output());
  for (std::string l; std::getline(lines, l);) {
    if (l.find("CONSOLE") != std::string::npos) {
      EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
    }
  }
}

// With the cloud's port closed, the Studio makes the service's posts and
// its verse cards on this computer: Esc leaves History, Alt+U opens the
// Studio's own page with the keyboard on "Read the transcript", Enter reads
// it back to correct and Enter again makes the posts and cards.
void posts_made_offline(Child& c, XSession& xs, unsigned long main) {
  ASSERT_TRUE(xs.key("Escape") && xs.key("alt+u"));
  ASSERT_TRUE(c.wait_for_line("vantora: studio page open, the keyboard on Read the transcript", seconds(30)))
      << c.output();
  ASSERT_TRUE(xs.key("Return"));
  ASSERT_TRUE(c.wait_for_line("vantora: broadcast studio says Put right what was misheard", seconds(60))) << c.output();
  ASSERT_TRUE(xs.key("Return"));
  ASSERT_TRUE(c.wait_for_line("verse cards made. The cards were drawn on this computer: the export server could not be "
                              "reached or did not answer properly.",
                              seconds(90)))
      << c.output();
  (void)settled_after(xs, main, std::nullopt);
  keep(xs, main, "listening-studio-offline.png");
}

// The program under a private X server, its operator window found and
// given the keyboard, then the service and what `after` does.
void start_and_serve(const std::string& program, const fs::path& home, const std::string& kind,
                     void (*after)(Child&, XSession&, unsigned long) = nullptr) {
  auto x = XDisplay::start("1920x1080x24");
  ASSERT_TRUE(x) << x.error();
  auto c = start_program(std::string(VANTORA_BINARY_DIR) + "/app/main/" + program, home.string(), x->name());
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->wait_for_line("vantora: operator page ready", seconds(90))) << c->output();
  auto xs = XSession::open(x->name());
  ASSERT_TRUE(xs) << "no XTEST on " << x->name();
  auto main = xs->find_window("Vantora", seconds(30));
  ASSERT_TRUE(main);
  ASSERT_TRUE(xs->activate(*main, seconds(20))) << "the operator window never got the keyboard";
  serve(*c, *xs, *main, kind);
  if (after && !::testing::Test::HasFatalFailure()) after(*c, *xs, *main);
  EXPECT_EQ(c->terminate(seconds(30)), 0);
}

TEST_F(ListeningService, OnThisComputerFromTheFirstWordToHistory) {
  speak();
  std::ofstream(home_ / "data" / "app.vantora.desktop" / "settings.json")
      << R"({"stt_provider": "local-parakeet", "local_stt_testing": true, "mic_device_index": 0,)"
      // Full screen, so the display is in front on the only monitor.
      << R"( "output_mode": "fullscreen"})";
  // Nothing listens on a port just found free: the cloud is closed.
  ::setenv("VANTORA_API_URL", ("http://127.0.0.1:" + std::to_string(free_loopback_port())).c_str(), 1);
  start_and_serve("vantora", home_, "listening", posts_made_offline);
  ::unsetenv("VANTORA_API_URL");
}

// A fresh install with no account and the cloud closed, under a real sound
// server: the listening panel tells the speed test's verdict and that the
// next Start listens on this computer (the cloud needs an account), the
// microphone list offers the server's sources by their descriptions (the
// room's output monitor chosen by typing its name, Alt+M), and Alt+L
// listens on this computer, saying why, while a sermon plays into the room.
// Screenshots: listening-fresh.png, listening-microphone.png,
// listening-here.png.
TEST_F(ListeningService, AFreshInstallWithNoAccountListensOnThisComputer) {
  speak();
  ::unsetenv("ALSA_CONFIG_PATH");  // the sound server's sources only
  auto sound = SoundServer::start(
      home_ / "sound", {"module-null-source source_name=pulpit description='Pulpit Microphone'",
                        "module-null-sink sink_name=room rate=48000 sink_properties=device.description=Room"});
  ASSERT_TRUE(sound) << sound.error();
  ASSERT_EQ(sound->run({"pactl", "set-default-source", "pulpit"}), 0);
  ASSERT_EQ(run_process({"sox", (home_ / "sermon.wav").string(), "-c", "2", (home_ / "sermon2.wav").string()}).exit_code, 0);
  for (const auto& [k, v] : sound->env()) ::setenv(k.c_str(), v.c_str(), 1);
  ::setenv("VANTORA_API_URL", ("http://127.0.0.1:" + std::to_string(free_loopback_port())).c_str(), 1);

  auto x = XDisplay::start("1600x1000x24");
  ASSERT_TRUE(x) << x.error();
  auto c = start_program(std::string(VANTORA_BINARY_DIR) + "/app/main/vantora", home_.string(), x->name());
  ASSERT_TRUE(c) << c.error();
  for (const auto& [k, v] : sound->env()) ::unsetenv(k.c_str());
  ::unsetenv("VANTORA_API_URL");
  ASSERT_TRUE(c->wait_for_line("vantora: operator page ready", seconds(90))) << c->output();
  auto xs = XSession::open(x->name());
  ASSERT_TRUE(xs) << "no XTEST on " << x->name();
  auto main = xs->find_window("Vantora", seconds(30));
  ASSERT_TRUE(main);
  ASSERT_TRUE(xs->activate(*main, seconds(20)));

  // The start-up's speed test on the processor tells its verdict (a loaded
  // machine may be found too slow); with no account the next Start listens
  // on this computer either way. It times the engine's own processor time,
  // which on a busy two-core machine takes minutes to get.
  ASSERT_TRUE(c->wait_for_line("vantora: speed test ", seconds(480))) << c->output();
  ASSERT_TRUE(c->wait_for_line("vantora: listening panel says Not listening. Next Start: Pulpit Microphone · On this computer.",
                               seconds(30)))
      << c->output();
  (void)settled_after(*xs, *main, std::nullopt);
  keep(*xs, *main, "listening-fresh.png");

  // Alt+M: the microphone list; typing a source's name chooses it.
  const size_t before = c->output().size();
  ASSERT_TRUE(xs->key("alt+m") && xs->type("Monitor"));
  ASSERT_TRUE(c->wait_for_line_after(before, "Next Start: Monitor of Room · On this computer.", seconds(30))) << c->output();
  (void)settled_after(*xs, *main, std::nullopt);
  keep(*xs, *main, "listening-microphone.png");

  // Alt+L: no account, so this computer listens, and says why.
  ASSERT_TRUE(xs->key("Escape") && xs->activate(*main, seconds(20)) && xs->key("alt+l"));
  ASSERT_TRUE(c->wait_for_line("listening panel says Listening to Monitor of Room · On this computer | No account: "
                               "listening on this computer.",
                               seconds(120)))
      << c->output();
  ASSERT_EQ(sound->run({"paplay", "-d", "room", (home_ / "sermon2.wav").string()}, seconds(120)), 0);
  ASSERT_TRUE(c->wait_for_line("vantora: detected John 3:16 KJV", seconds(120))) << c->output();
  ASSERT_TRUE(c->wait_for_line("vantora: detected Romans 8:28 KJV", seconds(120))) << c->output();
  (void)settled_after(*xs, *main, std::nullopt);
  keep(*xs, *main, "listening-here.png");
  ASSERT_TRUE(xs->key("alt+l"));
  EXPECT_EQ(c->output().find("Reconnecting"), std::string::npos) << c->output();
  EXPECT_EQ(c->terminate(seconds(30)), 0);
}

// The cloud path: an account is signed in (a private keyring holds it, as
// the program keeps it), the service hands out a speech credential, and a
// stand-in provider over TLS hears the microphone's audio and answers with
// the sermon's words as a streaming recogniser does, a sentence at a time.
TEST_F(ListeningService, ThroughTheCloudFromTheFirstWordToHistory) {
  platform::testing::PrivateKeyring keyring("vantora-listening-e2e");
  ASSERT_TRUE(keyring.start()) << keyring.why();
  auto stored = run_process({"secret-tool", "store", "--label=Vantora", "service", "Vantora.auth", "account", "session"},
                            R"({"access_token":"acc-1","refresh_token":"ref-1","user_id":"u1"})");
  ASSERT_EQ(stored.exit_code, 0) << stored.out;
  speak();
  std::ofstream(home_ / "data" / "app.vantora.desktop" / "settings.json")
      << R"({"stt_provider": "deepgram-ws", "mic_device_index": 0, "output_mode": "fullscreen"})";
  testing::FakeCloud cloud;
  cloud.on("POST", "/api/v1/tokens/transcription",
           testing::CloudAnswer::json(200, R"({"token":"speech-token","provider":"deepgram"})"));
  cloud.on("GET", "/health", testing::CloudAnswer::json(200, R"({"status":"ok"})"));
  cloud.on("GET", "/api/v1/auth/me",
           testing::CloudAnswer::json(200, R"({"user":{"id":"u1","name":"Ruth Ade","email":"ruth@grace.example",)"
                                           R"("onboarded":true},"church":{"id":"c1","name":"Grace Chapel"}})"));
  cloud.on("GET", "/api/v1/account/data-key",
           testing::CloudAnswer::json(200, R"({"key":")" + std::string(64, 'c') + R"(","version":1})"));
  const auto ca = net::testing::TestCa::make();
  std::atomic<uint64_t> audio_bytes{0}, loud_samples{0};
  std::atomic<bool> authorised{false};
  net::testing::FakeWsServer provider(ca, [&](net::testing::FakePeer& peer, int) {
    if (!peer.read_request()) return;
    if (peer.header("Authorization").find("speech-token") != std::string::npos) authorised = true;
    if (!peer.accept()) return;
    // One sentence a second of audio heard; interim words first.
    const std::vector<std::string> sentences = {"Turn with me to John chapter three verse sixteen.",
                                                "For God so loved the world.",
                                                "Now open to Romans chapter eight verse twenty eight."};
    size_t said = 0;
    uint64_t heard = 0;
    double at = 0;
    while (auto frame = peer.read()) {
      if (frame->text) {
        if (frame->data.find("CloseStream") != std::string::npos) break;
        continue;
      }
      heard += frame->data.size();
      audio_bytes += frame->data.size();
      for (size_t i = 0; i + 1 < frame->data.size(); i += 2) {
        const int16_t v = int16_t(uint8_t(frame->data[i]) | uint8_t(frame->data[i + 1]) << 8);
        if (v > 2000 || v < -2000) ++loud_samples;
      }
      // Words only once the voice is in the audio (the clip starts quiet).
      if (said < sentences.size() && loud_samples > 0 && heard > 32000 * (said + 1)) {
        const std::string& text = sentences[said++];
        const std::string words = R"([{"word":"w","start":)" + std::to_string(at) + R"(,"end":)" +
                                  std::to_string(at + 1) + "}]";
        peer.send_text(R"({"type":"Results","is_final":false,"channel":{"alternatives":[{"transcript":")" +
                       text.substr(0, text.find(' ')) + R"(","words":)" + words + "}]}}");
        peer.send_text(R"({"type":"Results","is_final":true,"speech_final":true,"channel":{"alternatives":[{"transcript":")" +
                       text + R"(","words":)" + words + "}]}}");
        at += 1;
      }
    }
    peer.close(1000, "");
  });
  const fs::path ca_file = home_ / "speech-ca.pem";
  std::ofstream(ca_file) << ca.ca_pem;
  ::setenv("VANTORA_E2E_SPEECH_HOST", provider.host().c_str(), 1);
  ::setenv("VANTORA_E2E_SPEECH_CA", ca_file.c_str(), 1);
  ::setenv("VANTORA_API_URL", cloud.base_url().c_str(), 1);
  start_and_serve("vantora-cloud-speech", home_, "listening-cloud");
  ::unsetenv("VANTORA_E2E_SPEECH_HOST");
  ::unsetenv("VANTORA_E2E_SPEECH_CA");
  ::unsetenv("VANTORA_API_URL");
  provider.stop();
  EXPECT_TRUE(authorised) << "the provider was not given the service's speech credential";
  EXPECT_GT(loud_samples.load(), 0u) << "the provider heard only silence in " << audio_bytes.load() << " bytes";
  EXPECT_GE(cloud.count("/api/v1/tokens/transcription"), 1u);
}

}  // namespace
}  // namespace vantora::e2e
