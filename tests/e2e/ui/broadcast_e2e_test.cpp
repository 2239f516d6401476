// The Broadcast page in the real program on a desk of two monitors, driven
// from the keyboard: the first screen captured into the program picture and
// the program output opened on the second monitor, which then shows it.
#include <gtest/gtest.h>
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

std::string latest(const std::string& out, const std::string& prefix) {
  const std::string key = "vantora: " + prefix;
  auto at = out.rfind(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return out.substr(at, out.find('\n', at) - at);
}

class Desk {
 public:
  Desk(Child& program, XSession& x) : c_(program), x_(x) {}

  // Waits until the newest line with `prefix` starts with `want`.
  bool says(const std::string& prefix, const std::string& want, seconds limit = seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (latest(c_.output(), prefix).starts_with(want)) return true;
      c_.wait_for_line_after(c_.output().size(), "vantora: " + prefix, std::chrono::milliseconds(300));
    }
    ADD_FAILURE() << prefix << " stayed at \"" << latest(c_.output(), prefix) << "\", not \"" << want << "\"";
    return false;
  }

  bool keys(const std::string& combo, int times = 1) {
    for (int i = 0; i < times; ++i) {
      if (!x_.key(combo)) return false;
      usleep(60 * 1000);
    }
    return true;
  }

  void keep(const std::string& name) {
    fs::path dir = fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots";
    fs::create_directories(dir);
    if (auto desk = x_.capture_screen()) {
      EXPECT_TRUE(desk->write_png((dir / name).string())) << name;
    }
  }

 private:
  Child& c_;
  XSession& x_;
};

// How much of the right-hand monitor is not black.
double ink_right_of(const Picture& p, int x0) {
  size_t lit = 0, all = 0;
  for (int y = 0; y < p.height; y += 4) {
    for (int x = x0; x < p.width; x += 4) {
      const uint32_t px = p.pixels[static_cast<size_t>(y) * p.width + x];
      ++all;
      lit += ((px >> 16) & 0xff) + ((px >> 8) & 0xff) + (px & 0xff) > 60;
    }
  }
  return all ? static_cast<double>(lit) / static_cast<double>(all) : 0;
}

TEST(BroadcastPage, AScreenComposedAndShownOnMonitorTwo) {
  auto x = XDisplay::start_desk({{1920, 1080}, {1280, 720}});
  ASSERT_TRUE(x) << "cannot start an X server with two monitors: " << x.error();
  fs::path home = fs::path(::testing::TempDir()) / ("ui-broadcast-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);

  auto c = start_program(std::string(VANTORA_BINARY_DIR) + "/app/main/vantora", home.string(), x->name());
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->wait_for_line("vantora: operator page ready", seconds(90))) << c->output();
  auto xs = XSession::open(x->name());
  ASSERT_TRUE(xs);
  auto main = xs->find_window("Vantora", seconds(30));
  ASSERT_TRUE(main);
  ASSERT_TRUE(xs->activate(*main, seconds(20)));
  Desk d(*c, *xs);

  // Alt+B opens the page on its Sources tab; the fifth control past the tabs
  // is "Screen or window", whose first choice is the first monitor (the
// dummy driver's DUMMY0).
  ASSERT_TRUE(d.keys("alt+b"));
  ASSERT_TRUE(d.keys("Tab", 9) && d.keys("Return"));
  usleep(500 * 1000);
  ASSERT_TRUE(d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing DUMMY0")) << c->output();

  // The program output on the second monitor.
  ASSERT_TRUE(d.keys("alt+b") && d.keys("Right", 3) && d.keys("Tab", 5) && d.keys("Return"));
  ASSERT_TRUE(d.says("broadcast outputs say ", "The program output is open")) << c->output();
  ASSERT_TRUE(xs->find_window("Vantora \u2014 Program Output", seconds(30))) << c->output();
  double ink = 0;
  for (int i = 0; i < 50 && ink < 0.2; ++i) {
    usleep(200 * 1000);
    if (auto desk = xs->capture_screen()) ink = ink_right_of(*desk, 1920);
  }
  EXPECT_GE(ink, 0.2) << "the second monitor shows no program picture";
  d.keep("broadcast-desk-output.png");

  std::istringstream lines(c->output());
  for (std::string l; std::getline(lines, l);) {
    if (l.find("CONSOLE") != std::string::npos) {
      EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(c->terminate(seconds(30)), 0);
  std::ofstream(fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots" / "broadcast-program.log") << c->output();
  fs::remove_all(home);
}


}  // namespace
}  // namespace vantora::e2e
