// The built front end inside the real program under a private X server: the
// operator page starts in the WebKitGTK window, reaches the core through the
// bridge and reports that it is ready.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/e2e/framework/child.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;

TEST(OperatorPage, StartsInTheProgramWindowAndTalksToTheCore) {
  auto x = XDisplay::start();
  ASSERT_TRUE(x) << "cannot start Xvfb";
  fs::path home = fs::path(::testing::TempDir()) / ("ui-operator-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  auto c = Child::start({std::string(VANTORA_BINARY_DIR) + "/app/main/vantora"},
                        {{"DISPLAY", x->name()},
                         {"HOME", home.string()},
                         {"XDG_DATA_HOME", (home / "data").string()},
                         {"VANTORA_WEBVIEW_CONSOLE", "1"}},
                        true);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->wait_for_line("vantora: operator page ready, translations", std::chrono::seconds(90)))
      << c->output();
  // The page's console shows no error (uncaught ones included).
  std::istringstream lines(c->output());
  for (std::string l; std::getline(lines, l);) {
    if (l.find("CONSOLE") != std::string::npos) {
      EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
    }
  }
  c->signal(SIGTERM);
  EXPECT_EQ(c->wait(std::chrono::seconds(30)), 0);
  fs::remove_all(home);
}

}  // namespace
}  // namespace vantora::e2e
