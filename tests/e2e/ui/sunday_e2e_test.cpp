// What a volunteer met on a Sunday, in the real program under a private X
// server, driven from the keyboard: a file dialog asked for while the
// audience display fills the projector opens over the operator's window on
// the operator's monitor, above the display; the second translation and the
// full-screen choice made while live are there again after a restart; and
// closing the program while the virtual camera runs names it before it
// stops; a service plan asks for its name, takes a note written in place
// and says where the service is while it runs. The windows are
// photographed into <build>/ui/screenshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/framework/child.h"
#include "tests/e2e/ui/broadcast_desk.h"
#include "tests/e2e/framework/program_page.h"
#include "tests/e2e/framework/x_session.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string DISPLAY_TITLE = "Vantora — Display";
const std::string JOHN_3_16_KJV = "For God so loved the world";
const std::string JOHN_3_16_WEB = "that he gave his only born Son, that whoever believes in him";

std::string latest(const std::string& out, const std::string& prefix) { return latest_said(out, prefix); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool has_state(XSession& x, unsigned long w, const std::string& state) {
  const auto states = x.window_states(w);
  return std::find(states.begin(), states.end(), state) != states.end();
}

class Sunday : public ::testing::Test {
 protected:
  // A desk of `monitors`, a fresh home whose settings.json holds `settings`.
  void begin(const std::vector<XDisplay::MonitorSize>& monitors, const std::string& settings,
             std::map<std::string, std::string> env = {}) {
    auto x = monitors.size() > 1 ? XDisplay::start_desk(monitors)
                                 : XDisplay::start(std::to_string(monitors[0].width) + "x" + std::to_string(monitors[0].height) + "x24");
    ASSERT_TRUE(x) << x.error();
    x_.emplace(std::move(*x));
    home_ = fs::path(::testing::TempDir()) / ("ui-sunday-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(data());
    if (!settings.empty()) std::ofstream(data() / "settings.json") << settings;
    env_ = std::move(env);
    ASSERT_NO_FATAL_FAILURE(launch());
  }

  fs::path data() const { return home_ / "data" / "app.vantora.desktop"; }

  void launch() {
    auto c = start_program(std::string(VANTORA_BINARY_DIR) + "/app/main/vantora", home_.string(), x_->name(), env_);
    ASSERT_TRUE(c) << c.error();
    c_.emplace(std::move(*c));
    ASSERT_TRUE(c_->wait_for_line("vantora: operator page ready, translations", seconds(90))) << c_->output();
    if (!xs_) {
      auto xs = XSession::open(x_->name());
      ASSERT_TRUE(xs) << "no XTEST on " << x_->name();
      xs_.emplace(std::move(*xs));
    }
    auto main = xs_->find_window("Vantora", seconds(30));
    ASSERT_TRUE(main);
    main_ = *main;
    ASSERT_TRUE(xs_->activate(main_, seconds(20))) << "the operator window never got the keyboard";
  }

  // Ends the program as the session's end does, keeping its output.
  void end(const std::string& name) {
    if (!c_) return;
    fs::create_directories(shots());
    std::ofstream(shots() / ("sunday-" + name + ".log")) << c_->output();
    std::istringstream lines(c_->output());
    for (std::string l; std::getline(lines, l);) {
      if (l.find("CONSOLE") != std::string::npos) {
        EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
      }
    }
    EXPECT_EQ(c_->terminate(seconds(30)), 0);
    c_.reset();
  }

  void TearDown() override {
    end("last");
    if (!home_.empty()) {
      EXPECT_FALSE(remove_home(home_)) << "the test's home could not be removed";
    }
  }

  static fs::path shots() { return fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots"; }

  bool holds(const std::string& prefix, const std::string& part, seconds limit = seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (latest(c_->output(), prefix).find(part) != std::string::npos) return true;
      c_->wait_for_line_after(c_->output().size(), "vantora: " + prefix, std::chrono::milliseconds(300));
    }
    ADD_FAILURE() << prefix << " is \"" << latest(c_->output(), prefix) << "\", without \"" << part << "\"";
    return false;
  }

  bool keys(const std::string& combo, int times = 1) {
    for (int i = 0; i < times; ++i) {
      if (!xs_->key(combo)) return false;
      usleep(60 * 1000);
    }
    return true;
  }

  bool within(seconds limit, const std::function<bool()>& ok) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ok()) {
      if (std::chrono::steady_clock::now() > end) return false;
      usleep(200 * 1000);
    }
    return true;
  }

  // John 3:16 looked up and put up, live.
  void john_3_16_live() {
    const size_t from = c_->output().size();
    ASSERT_TRUE(keys("ctrl+f") && xs_->type("John 3:16") && keys("Return"));
    ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: found John 3:16 KJV", seconds(30))) << c_->output();
    ASSERT_TRUE(keys("Return"));
    ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: confirmed John 3:16 KJV by operator", seconds(30))) << c_->output();
    ASSERT_TRUE(keys("F5"));
    auto display = xs_->find_window(DISPLAY_TITLE, seconds(30));
    ASSERT_TRUE(display) << c_->output();
    display_ = *display;
    ASSERT_TRUE(holds("display shows ", JOHN_3_16_KJV)) << c_->output();
  }

  // The whole desk once two captures in a row agree.
  void photograph(const std::string& name) {
    fs::create_directories(shots());
    auto shot = xs_->capture_screen();
    for (int i = 0; i < 20 && shot; ++i) {
      usleep(150 * 1000);
      auto again = xs_->capture_screen();
      if (!again) break;
      const bool same = again->pixels == shot->pixels;
      shot = std::move(again);
      if (same && i > 0) break;
    }
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->write_png((shots() / ("sunday-" + name + ".png")).string()));
  }

  fs::path home_;
  std::map<std::string, std::string> env_;
  std::optional<XDisplay> x_;
  std::optional<Child> c_;
  std::optional<XSession> xs_;
  unsigned long main_ = 0;
  unsigned long display_ = 0;
};

TEST_F(Sunday, AFileDialogOpensOverTheOperatorsWindowWhileTheDisplayFillsTheProjector) {
  ASSERT_NO_FATAL_FAILURE(begin({{1920, 1080}, {1280, 720}}, R"({"output_mode": "fullscreen"})"));
  ASSERT_NO_FATAL_FAILURE(john_3_16_live());
  ASSERT_TRUE(within(seconds(30), [&] { return has_state(*xs_, display_, "_NET_WM_STATE_FULLSCREEN"); }))
      << "the display never filled its monitor";
  auto shown = xs_->geometry(display_);
  ASSERT_TRUE(shown);
  EXPECT_GE(shown->x, 1920) << "the display is not on the projector";
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));

  // Alt+I: the Songs tab with the keyboard in its search; back past Close
  // and the last four imports to "Song files…".
  ASSERT_TRUE(keys("alt+i") && keys("shift+Tab", 6) && keys("Return"));
  auto dialog = xs_->find_window("Import song files", seconds(30));
  ASSERT_TRUE(dialog) << "no dialog came\n" << c_->output();
  EXPECT_EQ(xs_->transient_for(*dialog), std::optional<unsigned long>(main_)) << "the dialog belongs to another window";
  auto placed = xs_->geometry(*dialog);
  ASSERT_TRUE(placed);
  const int middle = placed->x + placed->width / 2;
  EXPECT_LT(middle, 1920) << "the dialog opened on the projector, at x " << placed->x;
  EXPECT_GE(placed->x, 0);
  EXPECT_TRUE(has_state(*xs_, *dialog, "_NET_WM_STATE_ABOVE")) << "the dialog may go behind the display";
  EXPECT_TRUE(within(seconds(20), [&] { return xs_->has_focus(*dialog); })) << "the dialog did not take the keyboard";
  photograph("dialog-over-display");

  // Cancelled: the operator is back in the Songs page, the display still up.
  ASSERT_TRUE(keys("Escape"));
  EXPECT_TRUE(xs_->wait_gone("Import song files", seconds(20)));
  EXPECT_TRUE(has_state(*xs_, display_, "_NET_WM_STATE_FULLSCREEN"));
}

TEST_F(Sunday, TheSecondTranslationAndTheFullScreenChoiceAreThereAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(begin({{1920, 1080}}, R"({"output_mode": "fullscreen"})"));
  ASSERT_NO_FATAL_FAILURE(john_3_16_live());
  ASSERT_TRUE(within(seconds(30), [&] { return has_state(*xs_, display_, "_NET_WM_STATE_FULLSCREEN"); }));
  // S: the other translation beside the verse; Esc: the display, which
  // covers the operator's only monitor, out of full screen.
  ASSERT_TRUE(keys("s"));
  ASSERT_TRUE(holds("display shows ", JOHN_3_16_WEB)) << c_->output();
  ASSERT_TRUE(holds("status says ", "The display shows WEB beside the verse")) << c_->output();
  ASSERT_TRUE(keys("Escape"));
  ASSERT_TRUE(within(seconds(30), [&] { return !has_state(*xs_, display_, "_NET_WM_STATE_FULLSCREEN"); }))
      << "Esc left the display in full screen";
  photograph("kept-before");
  ASSERT_TRUE(within(seconds(30), [&] {
    std::string s = slurp(data() / "settings.json");
    std::erase_if(s, [](char ch) { return ch == ' ' || ch == '\n'; });
    return s.find("\"secondary_translation\":\"WEB\"") != std::string::npos &&
           s.find("\"output_mode\":\"windowed\"") != std::string::npos;
  })) << slurp(data() / "settings.json");
  end("kept-first-run");

  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(john_3_16_live());
  // Both translations again, in a window.
  ASSERT_TRUE(holds("display shows ", JOHN_3_16_WEB)) << c_->output();
  EXPECT_TRUE(holds("display shows ", "John 3:16 KJV"));
  usleep(1000 * 1000);
  EXPECT_FALSE(has_state(*xs_, display_, "_NET_WM_STATE_FULLSCREEN")) << "the display came back in full screen";
  photograph("kept-after");
}

TEST_F(Sunday, ClosingWhileTheVirtualCameraRunsNamesItFirst) {
  // No PipeWire in this runtime folder: the camera runs all the same.
  const fs::path run = fs::path(::testing::TempDir()) / ("ui-sunday-run-" + std::to_string(getpid()));
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_NO_FATAL_FAILURE(begin({{1920, 1080}}, "",
                                {{"XDG_RUNTIME_DIR", run.string()},
                                 {"PIPEWIRE_RUNTIME_DIR", run.string()},
                                 {"VANTORA_VIRTUAL_CAMERA_AREA", "/vantora-e2e-sunday-" + std::to_string(getpid()) + ".Frames"}}));
  // The Broadcast page's Outputs tab, its camera's button.
  ASSERT_TRUE(keys("alt+b") && keys("Right", 3));
  ASSERT_TRUE(broadcast_desk::Desk(*c_, *xs_).tab_to("vcam-toggle", 40));
  ASSERT_TRUE(keys("Return"));
  ASSERT_TRUE(holds("broadcast camera says ", "The virtual camera is on")) << c_->output();

  // The window's close button: the camera is named, nothing stops yet.
  xs_->close_window(main_);
  ASSERT_TRUE(holds("closing asked: ", "The virtual camera is still running.")) << c_->output();
  EXPECT_TRUE(holds("closing asked: ", "Closing Vantora also stops the virtual camera."));
  photograph("closing-names-camera");
  // Esc keeps it open, the camera still on.
  ASSERT_TRUE(keys("Escape"));
  usleep(1000 * 1000);
  EXPECT_TRUE(xs_->find_window("Vantora", seconds(5))) << "the window closed after all";
  EXPECT_TRUE(holds("broadcast camera says ", "The virtual camera is on"));
  fs::remove_all(run);
}

TEST_F(Sunday, AServicePlanAsksForItsNameTakesANoteWrittenInPlaceAndSaysWhereTheServiceIs) {
  ASSERT_NO_FATAL_FAILURE(begin({{1920, 1080}}, ""));
  // Alt+S, New service: the keyboard in an empty name box.
  size_t from = c_->output().size();
  ASSERT_TRUE(keys("alt+s"));
  ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: services listed: 0, the keyboard on New service", seconds(30)))
      << c_->output();
  ASSERT_TRUE(keys("Return"));
  photograph("plan-new");
  // No name typed: Enter goes on to the items.
  ASSERT_TRUE(keys("Return") && xs_->type("John 3:16") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: the service lists Passage John 3:16", seconds(30))) << c_->output();

  // A note not written yet: its words are asked for here, Ctrl+Enter adds it.
  ASSERT_TRUE(xs_->type("note: Welcome and notices") && keys("Return"));
  ASSERT_TRUE(holds("service page says ", "No note has “Welcome and notices” in its name: write its words under Words"))
      << c_->output();
  photograph("plan-note-words");
  ASSERT_TRUE(xs_->type("Welcome to Grace Chapel. Coffee is served in the hall after the service.") &&
              keys("ctrl+Return"));
  ASSERT_TRUE(c_->wait_for_line("vantora: the service lists Passage John 3:16, Notes Welcome and notices", seconds(30)))
      << c_->output();
  EXPECT_FALSE(xs_->find_window("Vantora \u2014 Notes", std::chrono::milliseconds(0))) << "the Notes window opened";
  ASSERT_TRUE(xs_->type("song: Amazing Grace") && keys("Return"));
  ASSERT_TRUE(c_->wait_for_line(
      "vantora: the service lists Passage John 3:16, Notes Welcome and notices, Song Amazing Grace", seconds(30)))
      << c_->output();

  // Past Add, Start the service: with no name it is not saved as "Service";
  // the name is asked for and the keyboard put in its box.
  ASSERT_TRUE(keys("Tab", 2) && keys("Return"));
  ASSERT_TRUE(holds("service page says ", "Give the service a name first: type it under Name.")) << c_->output();
  photograph("plan-needs-name");
  ASSERT_TRUE(xs_->type("Sunday morning") && keys("Return") && keys("Tab", 2) && keys("Return"));
  ASSERT_TRUE(holds("service page says ", "Item 1 of 3 is up: Passage “John 3:16”. Next: Welcome and notices."))
      << c_->output();

  // Live, N from the live bar: the page's line follows while it is closed
  // and says where the service is when it is opened again.
  ASSERT_TRUE(keys("Escape") && keys("F5"));
  auto display = xs_->find_window(DISPLAY_TITLE, seconds(30));
  ASSERT_TRUE(display) << c_->output();
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  ASSERT_TRUE(holds("display shows ", JOHN_3_16_KJV)) << c_->output();
  ASSERT_TRUE(keys("n"));
  ASSERT_TRUE(holds("service runs ", "Now 2. Notes: Welcome and notices · Next 3. Song: Amazing Grace")) << c_->output();
  ASSERT_TRUE(holds("display shows ", "Coffee is served in the hall")) << c_->output();
  EXPECT_TRUE(holds("service page says ", "Item 2 of 3 is up: Notes “Welcome and notices”. Next: Amazing Grace."));
  from = c_->output().size();
  ASSERT_TRUE(keys("alt+s"));
  ASSERT_TRUE(c_->wait_for_line_after(from, "vantora: services listed: 1, the keyboard on Sunday morning", seconds(30)))
      << c_->output();
  EXPECT_EQ(latest(c_->output(), "service page says "), "Item 2 of 3 is up: Notes “Welcome and notices”. Next: Amazing Grace.");
  photograph("plan-running");
}

}  // namespace
}  // namespace vantora::e2e
