// The built front end inside the real program under a private X server with
// one monitor, driven from the keyboard as an operator would: the operator
// page looks up John 3:16 in the real core, shows it, goes live full screen
// (the saved mode), and the display window shows the King James text over
// everything while the operator keeps the keyboard; Esc takes it out of full
// screen, F5 ends live.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr const char* JOHN_3_16 =
    "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not "
    "perish, but have everlasting life.";

// Reads the window until it shows more than a blank page: the page may
// still be painting when its console has spoken.
std::optional<Picture> settled_picture(XSession& x, unsigned long window, double min_ink) {
  std::optional<Picture> last;
  for (int i = 0; i < 100; ++i) {
    last = x.capture(window);
    if (last && last->ink() >= min_ink) return last;
    usleep(100 * 1000);
  }
  return last;
}

// Reads the window until it holds clearly more than `before` did: what was
// just added has been painted.
std::optional<Picture> picture_with_more_than(XSession& x, unsigned long window, double before) {
  std::optional<Picture> last;
  for (int i = 0; i < 100; ++i) {
    last = x.capture(window);
    if (last && last->ink() >= before + 0.002) return last;
    usleep(100 * 1000);
  }
  return std::nullopt;
}

void keep(const Picture& p, const std::string& name) {
  fs::path dir = fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots";
  fs::create_directories(dir);
  EXPECT_TRUE(p.write_png((dir / name).string())) << name;
}

TEST(OperatorPage, RunsAVerseFromLookupToTheDisplayWindow) {
  auto x = XDisplay::start("1920x1080x24");
  ASSERT_TRUE(x) << x.error();
  fs::path home = fs::path(::testing::TempDir()) / ("ui-operator-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "data" / "app.vantora.desktop");
  std::ofstream(home / "data" / "app.vantora.desktop" / "settings.json") << R"({"output_mode":"fullscreen"})";
  auto c = start_program(std::string(VANTORA_BINARY_DIR) + "/app/main/vantora", home.string(), x->name());
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->wait_for_line("vantora: operator page ready, translations", seconds(90))) << c->output();
  EXPECT_NE(c->output().find("vantora: operator page ready, translations KJV"), std::string::npos) << c->output();

  auto xs = XSession::open(x->name());
  ASSERT_TRUE(xs) << "no XTEST on " << x->name();
  auto main = xs->find_window("Vantora", seconds(30));
  ASSERT_TRUE(main);
  ASSERT_TRUE(xs->activate(*main, seconds(20))) << "the operator window never got the keyboard";

  // Ctrl+F, the reference, Enter: the core looks it up; the verse's Show
  // button then has the focus, so a second Enter puts it on the display.
  ASSERT_TRUE(xs->key("ctrl+f") && xs->type("John 3:16") && xs->key("Return"));
  ASSERT_TRUE(c->wait_for_line("vantora: found John 3:16 KJV", seconds(30))) << c->output();
  ASSERT_TRUE(xs->key("Return"));
  ASSERT_TRUE(c->wait_for_line("vantora: confirmed John 3:16 KJV by operator", seconds(30))) << c->output();
  if (auto shot = settled_picture(*xs, *main, 0.005)) {
    keep(*shot, "program-operator.png");
    EXPECT_GE(shot->ink(), 0.005) << "the operator window looks blank";
  } else {
    ADD_FAILURE() << "cannot read the operator window";
  }

  // F5: go live. The display window opens and draws what the core holds.
  ASSERT_TRUE(xs->key("F5"));
  auto display = xs->find_window("Vantora — Display", seconds(30));
  ASSERT_TRUE(display) << c->output();
  ASSERT_TRUE(c->wait_for_line(std::string("vantora: display shows scripture: ") + JOHN_3_16, seconds(30)))
      << c->output();
  EXPECT_NE(c->output().find(std::string(JOHN_3_16) + " John 3:16 KJV"), std::string::npos) << c->output();
  if (auto shot = settled_picture(*xs, *display, 0.01)) {
    keep(*shot, "program-display.png");
    EXPECT_GE(shot->ink(), 0.01) << "the display window looks blank";
  } else {
    ADD_FAILURE() << "cannot read the display window";
  }

  // The operator kept the keyboard, under a display that covers the only
  // monitor: Esc leaves full screen, F5 again ends live and closes the window.
  EXPECT_TRUE(xs->has_focus(*main)) << "going live took the keyboard from the operator";
  EXPECT_TRUE(c->wait_for_line("vantora: display window full screen over this window", seconds(30))) << c->output();
  ASSERT_TRUE(xs->key("Escape"));
  EXPECT_TRUE(c->wait_for_line("vantora: display window in a window", seconds(30))) << c->output();
  EXPECT_TRUE(xs->has_focus(*main));
  ASSERT_TRUE(xs->key("F5"));
  EXPECT_TRUE(xs->wait_gone("Vantora — Display", seconds(30))) << c->output();

  // Words in quotes are found together in the real Bible.
  ASSERT_TRUE(xs->key("ctrl+f") && xs->key("ctrl+a") && xs->type("\"so loved the world\"") && xs->key("Return"));
  EXPECT_TRUE(c->wait_for_line("vantora: phrase “so loved the world” found in 1 verse, first John 3:16", seconds(30)))
      << c->output();

  // Alt+T on a verse card reads it in every translation the core ships.
  const size_t before = c->output().size();
  ASSERT_TRUE(xs->key("ctrl+f") && xs->key("ctrl+a") && xs->type("John 3:16") && xs->key("Return"));
  ASSERT_TRUE(c->wait_for_line_after(before, "vantora: found John 3:16 KJV", seconds(30))) << c->output();
  const auto card = settled_picture(*xs, *main, 0.005);
  ASSERT_TRUE(card);
  ASSERT_TRUE(xs->key("alt+t"));
  ASSERT_TRUE(c->wait_for_line_after(before, "vantora: John 3:16 in ", seconds(30))) << c->output();
  const std::string listed = c->output().substr(c->output().find("vantora: John 3:16 in ", before));
  EXPECT_NE(listed.substr(0, listed.find('\n')).find("KJV"), std::string::npos) << listed;
  if (auto shot = picture_with_more_than(*xs, *main, card->ink())) keep(*shot, "program-operator-translations.png");
  else ADD_FAILURE() << "the translations never showed in the operator window";

  // The pages' consoles show no error (uncaught ones included).
  std::istringstream lines(c->output());
  for (std::string l; std::getline(lines, l);) {
    if (l.find("CONSOLE") != std::string::npos) {
      EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(c->terminate(seconds(30)), 0);
  // The web engine's helpers may still be writing the page's storage.
  EXPECT_FALSE(remove_home(home)) << "the test's home could not be removed";
}

}  // namespace
}  // namespace vantora::e2e
