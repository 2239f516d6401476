// A service run from the keyboard in the real program on a desk with two
// monitors (the operator's at the origin, a projector at (1920, 0), each an
// output of its own, so the program sees two monitors as on a real desk): a
// passage looked up, put live, stepped through verse by verse, read again in
// another translation, shown beside a second one and alone again, cleared,
// and the display window closed with its own close button. At each step
// what the operator's live bar and its preview say is checked against what
// the display window draws, and both windows are photographed into
// <build>/ui/screenshots.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string DISPLAY_TITLE = "Vantora — Display";

// The operator's monitor at the origin, the projector to its right.
std::expected<XDisplay, std::string> two_monitors() { return XDisplay::start_desk({{1920, 1080}, {1280, 720}}); }

// The text after the last "vantora: <prefix>" line, up to its end.
std::string latest(const std::string& out, const std::string& prefix) {
  const std::string key = "vantora: " + prefix;
  auto at = out.rfind(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return out.substr(at, out.find('\n', at) - at);
}

class Service {
 public:
  Service(Child& program, XSession& x) : c_(program), x_(x) {}

  // Waits until the last line with `prefix` reads `want` (the page may
  // report steps on the way).
  bool settles(const std::string& prefix, const std::string& want) {
    for (int i = 0; i < 75; ++i) {
      if (latest(c_.output(), prefix) == want) return true;
      c_.wait_for_line_after(c_.output().size(), "vantora: " + prefix, std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << prefix << " stayed at \"" << latest(c_.output(), prefix) << "\", not \"" << want << "\"";
    return false;
  }

  // Waits until the last line with `prefix` holds every one of `parts`.
  bool settles_holding(const std::string& prefix, const std::vector<std::string>& parts) {
    auto holds = [&] {
      const std::string l = latest(c_.output(), prefix);
      return std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return l.find(p) != std::string::npos; });
    };
    for (int i = 0; i < 75; ++i) {
      if (holds()) return true;
      c_.wait_for_line_after(c_.output().size(), "vantora: " + prefix, std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << prefix << " stayed at \"" << latest(c_.output(), prefix) << "\"";
    return false;
  }

  // The display window, the preview and the live bar agree on a verse.
  void all_show(const std::string& text, const std::string& reference, const std::string& step) {
    SCOPED_TRACE(step);
    const std::string shown = "scripture: " + text + " " + reference;
    settles("display shows ", shown);
    settles("preview shows ", shown);
    settles("live bar says ", "On display " + reference);
    // What the page says it shows must also reach the screen: a new verse
    // changes the window's picture.
    photograph(step, 0.01, true);
  }

  static double share_changed(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
    return static_cast<double>(n) / static_cast<double>(a.pixels.size());
  }

  // A window's picture, kept; the display's checked for ink (or, asked for
  // 0, for a blank picture).
  void photograph(const std::string& step, double display_ink, bool changed = false) {
    if (auto display = x_.find_window(DISPLAY_TITLE, seconds(5))) {
      std::optional<Picture> shot;
      const std::optional<Picture> before = changed ? last_display_ : std::nullopt;
      auto right = [&] {
        if (!shot || (display_ink <= 0 ? shot->ink() >= 0.002 : shot->ink() < display_ink)) return false;
        return !before || share_changed(*before, *shot) > 0.001;
      };
      // The window may still be painting when the page has spoken.
      const auto asked = std::chrono::steady_clock::now();
      for (int i = 0; i < 50 && !right(); ++i) {
        if (i > 0) usleep(100 * 1000);
        shot = x_.capture(*display);
      }
      std::cout << step << ": the display's picture was right after "
                << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
                << " ms\n";
      if (shot) keep(*shot, "service-" + step + "-display.png");
      last_display_ = shot;
      EXPECT_TRUE(right()) << step << ": the display window's picture has ink " << (shot ? shot->ink() : -1)
                           << (before && shot ? ", changed " + std::to_string(share_changed(*before, *shot)) : "");
    } else {
      ADD_FAILURE() << step << ": no display window";
    }
    if (auto main = x_.find_window("Vantora", seconds(5))) {
      if (auto shot = x_.capture(*main)) keep(*shot, "service-" + step + "-operator.png");
    }
    if (auto desk = x_.capture_screen()) keep(*desk, "service-" + step + "-desk.png");
  }

  static void keep(const Picture& p, const std::string& name) {
    fs::path dir = fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots";
    fs::create_directories(dir);
    EXPECT_TRUE(p.write_png((dir / name).string())) << name;
  }

 private:
  Child& c_;
  XSession& x_;
  std::optional<Picture> last_display_;
};

TEST(OperatorService, APassageFromLookupToTheClosedWindowOnTwoMonitors) {
  auto x = two_monitors();
  ASSERT_TRUE(x) << "cannot start an X server with two monitors (Xorg with its dummy video driver): " << x.error();
  fs::path home = fs::path(::testing::TempDir()) / ("ui-service-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  auto c = start_program(std::string(VANTORA_BINARY_DIR) + "/app/main/vantora", home.string(), x->name());
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->wait_for_line("vantora: operator page ready, translations KJV,WEB", seconds(90))) << c->output();
  auto xs = XSession::open(x->name());
  ASSERT_TRUE(xs) << "no XTEST on " << x->name();
  auto main = xs->find_window("Vantora", seconds(30));
  ASSERT_TRUE(main);
  ASSERT_TRUE(xs->activate(*main, seconds(20))) << "the operator window never got the keyboard";
  Service s(*c, *xs);

  // Nothing live on a fresh start.
  s.settles("live bar says ", "Not live Nothing on the display");
  s.settles("preview shows ", "Not live");

  // Looked up by keyboard; the second Enter puts up the passage's first verse.
  ASSERT_TRUE(xs->key("ctrl+f") && xs->type("Psalm 23:1-3") && xs->key("Return"));
  ASSERT_TRUE(c->wait_for_line("vantora: found Psalms 23:1-3 KJV", seconds(30))) << c->output();
  ASSERT_TRUE(xs->key("Return"));
  ASSERT_TRUE(c->wait_for_line("vantora: confirmed Psalms 23:1 KJV by operator", seconds(30))) << c->output();
  s.settles("live bar says ", "Not live Psalms 23:1 KJV shows when you go live (F5)");
  s.settles("preview shows ", "Not live");

  // Live: the display window opens and the operator keeps the keyboard.
  ASSERT_TRUE(xs->key("F5"));
  auto display = xs->find_window(DISPLAY_TITLE, seconds(30));
  ASSERT_TRUE(display) << c->output();
  s.all_show("The LORD is my shepherd; I shall not want.", "Psalms 23:1 KJV", "1-live");
  EXPECT_TRUE(xs->has_focus(*main)) << "going live took the keyboard from the operator";

  // Through the passage with the keys.
  ASSERT_TRUE(xs->key("Right"));
  s.all_show("He maketh me to lie down in green pastures: he leadeth me beside the still waters.", "Psalms 23:2 KJV",
             "2-next");
  ASSERT_TRUE(xs->key("Next"));
  s.all_show("He restoreth my soul: he leadeth me in the paths of righteousness for his name’s sake.",
             "Psalms 23:3 KJV", "3-page-down");
  ASSERT_TRUE(xs->key("Left"));
  s.all_show("He maketh me to lie down in green pastures: he leadeth me beside the still waters.", "Psalms 23:2 KJV",
             "4-previous");

  // Another translation: T, an arrow, Enter back to the service keys.
  ASSERT_TRUE(xs->key("t") && xs->key("Down"));
  s.all_show("He makes me lie down in green pastures. He leads me beside still waters.", "Psalms 23:2 WEB",
             "5-translation");
  ASSERT_TRUE(xs->key("Return"));
  ASSERT_TRUE(xs->key("Right"));
  s.all_show("He restores my soul. He guides me in the paths of righteousness for his name’s sake.",
             "Psalms 23:3 WEB", "6-next-in-web");

  // S: the other translation beside the verse on the display; S again, the verse alone.
  ASSERT_TRUE(xs->key("s"));
  s.settles_holding("display shows ", {"He restores my soul.", "He restoreth my soul:"});
  s.settles("status says ", "The display shows KJV beside the verse (S to hide it).");
  s.photograph("6b-second-translation", 0.01, true);
  ASSERT_TRUE(xs->key("s"));
  s.settles("display shows ", "scripture: He restores my soul. He guides me in the paths of righteousness for his name’s sake. Psalms 23:3 WEB");

  // Cleared: an empty display, an empty preview, the live bar says so.
  ASSERT_TRUE(xs->key("c"));
  s.settles("display shows ", "empty");
  s.settles("preview shows ", "empty");
  s.settles("live bar says ", "Live Nothing on the display");
  s.photograph("7-cleared", 0);

  // Its own close button: the operator hears the window is gone.
  xs->close_window(*display);
  EXPECT_TRUE(xs->wait_gone(DISPLAY_TITLE, seconds(30))) << c->output();
  s.settles("live bar says ", "Not live Nothing on the display");
  s.settles("preview shows ", "Not live");
  if (auto shot = xs->capture(*main)) Service::keep(*shot, "service-8-closed-operator.png");
  EXPECT_TRUE(xs->has_focus(*main));

  // The pages' consoles show no error (uncaught ones included).
  std::istringstream lines(c->output());
  for (std::string l; std::getline(lines, l);) {
    if (l.find("CONSOLE") != std::string::npos) {
      EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(c->terminate(seconds(30)), 0);
  // The program's own account of the run, beside the pictures.
  std::ofstream(fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "service-program.log") << c->output();
  // The web engine's helpers may still be writing the page's storage.
  EXPECT_FALSE(remove_home(home)) << "the test's home could not be removed";
}

}  // namespace
}  // namespace vantora::e2e
