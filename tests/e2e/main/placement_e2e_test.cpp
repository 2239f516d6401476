// The real program under a private X server with a window manager: the
// operator window opens where main-window.json says and the exit writes back
// where it is, so a window left alone stays put from run to run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/main/placement.h"
#include "tests/e2e/framework/child.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;

const std::string PROGRAM = std::string(VANTORA_BINARY_DIR) + "/app/main/vantora";

std::optional<app_main::Placement> run_once(XDisplay& x, const fs::path& home) {
  auto c = start_program(PROGRAM, home.string(), x.name(), {});
  if (!c) {
    ADD_FAILURE() << c.error();
    return std::nullopt;
  }
  EXPECT_TRUE(c->wait_for_line("vantora: core answered pong", std::chrono::seconds(90))) << c->output();
  EXPECT_EQ(c->terminate(std::chrono::seconds(30)), 0) << c->output();
  std::ifstream in(home / "data" / "app.vantora.desktop" / app_main::PLACEMENT_FILE_NAME);
  return app_main::decode_placement(std::string(std::istreambuf_iterator<char>(in), {}));
}

void remove_test_home(const fs::path& home) {
  auto left = remove_home(home);
  EXPECT_FALSE(left) << "the test's home could not be removed: " << *left;
}

TEST(OperatorWindowPlacement, OpensCentredFirstAndThenWhereItWasLeft) {
  auto x = XDisplay::start("1280x800x24");
  ASSERT_TRUE(x) << x.error();
  fs::path home = fs::path(::testing::TempDir()) / ("placement-e2e-" + std::to_string(getpid()));
  remove_test_home(home);
  auto first = run_once(*x, home);
  ASSERT_TRUE(first);
  // No file yet: 90 % of the screen, centred.
  EXPECT_NEAR(first->width, 1152, 1);
  EXPECT_NEAR(first->height, 720, 1);
  EXPECT_FALSE(first->maximized);

  std::ofstream(home / "data" / "app.vantora.desktop" / app_main::PLACEMENT_FILE_NAME)
      << R"({"x":100.0,"y":60.0,"width":900.0,"height":600.0,"maximized":false})";
  auto second = run_once(*x, home);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (app_main::Placement{100, 60, 900, 600, false}));
  remove_test_home(home);
}

}  // namespace
}  // namespace vantora::e2e
