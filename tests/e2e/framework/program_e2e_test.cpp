// The real program: its start-up switches with their exit codes, and under a
// private X server its operator window with the embedded page talking to the
// core.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/shell/test_folder.h"
#include "tests/e2e/framework/child.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;

const std::string PROGRAM = std::string(VANTORA_BINARY_DIR) + "/app/main/vantora";

// The harness itself: a program that will not end on SIGTERM leaves its
// threads' stacks in the log, so a stall at exit can be read afterwards.
TEST(Harness, AProgramThatDoesNotEndLeavesItsStacks) {
  auto c = Child::start({"python3", "-c",
                         "import signal, sys, time\n"
                         "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                         "print('ready', flush=True)\n"
                         "time.sleep(120)\n"},
                        {}, true);
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->wait_for_line("ready", std::chrono::seconds(30)));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(c->terminate(std::chrono::milliseconds(200)), std::nullopt);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("still running 200 ms after SIGTERM"), std::string::npos) << log;
  EXPECT_NE(log.find("Thread 1"), std::string::npos) << log;
}

// A child that writes more than a pipe holds while the test waits is not
// stopped in its write: the wait reads.
TEST(Harness, AWaitReadsWhatAChattyChildWrites) {
  auto c = Child::start({"python3", "-c",
                         "import sys\n"
                         "for i in range(20000): sys.stderr.write('%05d a line of a chatty page\\n' % i)\n"
                         "print('all written', flush=True)\n"},
                        {}, true);
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->read_for(std::chrono::seconds(60))) << "the child's output never ended";
  EXPECT_EQ(c->wait(std::chrono::seconds(10)), 0);
  EXPECT_NE(c->output().find("19999 a line"), std::string::npos);
  EXPECT_NE(c->output().find("all written"), std::string::npos);
}

TEST(ProgramSwitches, CardTestAnswersAndEndsWithOne) {
  auto c = Child::start({PROGRAM, "--vantora-card-test", "--remove-virtual-camera"}, {}, true);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->wait(std::chrono::seconds(30)), 1);
  EXPECT_TRUE(c->output().starts_with("vantora-card-answer")) << c->output();
}

// As a new user would, on a machine where no program could open the camera
// (no PipeWire in its runtime folder, none of a developer's): setting up says
// what is missing and fails; removing succeeds and is remembered.
TEST(ProgramSwitches, VirtualCameraRunsAppendOneLineEach) {
  // A loaded v4l2loopback module is an outlet: set-up would rightly succeed.
  if (fs::exists("/sys/module/v4l2loopback")) GTEST_SKIP() << "this machine has v4l2loopback loaded";
  const vantora::testing::TempFolder folder("program-camera");
  const fs::path tmp = folder.path();
  fs::create_directories(tmp / "run");
  const std::map<std::string, std::string> env = {{"TMPDIR", tmp.string()},
                                                  {"HOME", tmp.string()},
                                                  {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                                  {"PIPEWIRE_RUNTIME_DIR", (tmp / "run").string()},
                                                  {"XDG_CONFIG_HOME", (tmp / "config").string()}};
  for (int i = 0; i < 2; ++i) {
    auto c = Child::start({PROGRAM, "--set-up-virtual-camera"}, env, true);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->wait(std::chrono::seconds(30)), 1) << c->output();
    EXPECT_NE(c->output().find("Not available: PipeWire is not running for this user"), std::string::npos)
        << c->output();
  }
  auto removed = Child::start({PROGRAM, "--remove-virtual-camera"}, env, true);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->wait(std::chrono::seconds(30)), 0) << removed->output();
  EXPECT_NE(removed->output().find("Removed:"), std::string::npos) << removed->output();
  std::ifstream in(tmp / "Vantora-virtual-camera.log");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(lines[i].find(" set up: no outlet other programs can open: PipeWire is not running"), std::string::npos)
        << lines[i];
  }
  EXPECT_TRUE(lines[2].ends_with(" remove: done")) << lines[2];
  EXPECT_GT(std::stoll(lines[2]), 1'700'000'000);
  // The removal is remembered for the user, so the check after the next start
  // leaves the camera removed.
  EXPECT_TRUE(fs::exists(tmp / "config" / "app.vantora.desktop" / "registry" / "HKEY_CURRENT_USER" / "ksoftware" /
                         "kquendal" / "kvantora" / "vvirtualcameraremoved"));
}

// A second argument: not the camera's mode; the program starts as usual (and,
// with no display, ends as a start without one does).
TEST(ProgramSwitches, ACameraSwitchWithAnotherArgumentStartsTheProgram) {
  const vantora::testing::TempFolder folder("program-camera-more");
  const fs::path tmp = folder.path();
  auto c = Child::start({PROGRAM, "--remove-virtual-camera", "--verbose"},
                        {{"TMPDIR", tmp.string()}, {"DISPLAY", ""}, {"HOME", tmp.string()},
                         {"XDG_DATA_HOME", (tmp / "data").string()}, {"XDG_CONFIG_HOME", (tmp / "config").string()}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->wait(std::chrono::seconds(30)), 101);
  EXPECT_FALSE(fs::exists(tmp / "Vantora-virtual-camera.log"));
}

TEST(ProgramStart, WithoutADisplayEndsWith101) {
  const vantora::testing::TempFolder folder("program-nodisplay");
  const fs::path home = folder.path();
  auto c = Child::start({PROGRAM}, {{"DISPLAY", ""}, {"HOME", home.string()},
                                    {"XDG_DATA_HOME", (home / "data").string()}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->wait(std::chrono::seconds(30)), 101);
}

TEST(ProgramWindow, OpensMainLoadsTheEmbeddedPageAndEndsOnTerminate) {
  auto x = XDisplay::start();
  ASSERT_TRUE(x) << x.error();
  const vantora::testing::TempFolder folder("program-window");
  const fs::path home = folder.path();
  auto c = start_program(PROGRAM, home.string(), x->name(), {});
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->wait_for_line("vantora: core answered pong, version 2.2.1", std::chrono::seconds(90)))
      << c->output();
  EXPECT_EQ(c->terminate(std::chrono::seconds(30)), 0);
  EXPECT_TRUE(fs::is_directory(home / "data" / "app.vantora.desktop"));
  EXPECT_FALSE(remove_home(home)) << "the test's home could not be removed";
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A close while the warm-up checks bible.db (held there by the test switch,
// as on a machine too busy to end the check before the volunteer closes):
// the page got its translations meanwhile, the program ends with 0 at once,
// the check is left not known rather than damaged, bible.db is untouched with
// nothing set beside it, and the next start checks it again.
TEST(ProgramWindow, ATerminateDuringTheBibleCheckEndsAtOnceAndKeepsTheFile) {
  const fs::path bible = fs::path(VANTORA_BINARY_DIR) / "data" / "bible.db";
  ASSERT_TRUE(fs::exists(bible)) << "build the bible_db target first";
  const std::string bytes_before = file_bytes(bible);
  const auto written_before = fs::last_write_time(bible);
  const auto names_before = folder_names(bible.parent_path());
  auto x = XDisplay::start();
  ASSERT_TRUE(x) << x.error();
  const vantora::testing::TempFolder folder("program-bible-check");
  const fs::path home = folder.path();
  {
    auto c = start_program(PROGRAM, home.string(), x->name(),
                           {{"VANTORA_HOLD_BIBLE_CHECK", "1"}, {"VANTORA_STARTUP_TRACE", "1"}});
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->wait_for_line("vantora: bible.db check held until the close", std::chrono::seconds(90)))
        << c->output();
    EXPECT_TRUE(c->wait_for_line("vantora: operator page ready, translations KJV,WEB", std::chrono::seconds(90)))
        << "the page waited for the check: " << c->output();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(c->terminate(std::chrono::seconds(10)), 0) << c->output();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("ended %lld ms after SIGTERM\n", static_cast<long long>(took.count()));
    EXPECT_TRUE(c->wait_for_line("bible.db check: not known", std::chrono::seconds(10))) << c->output();
    EXPECT_EQ(c->output().find("bible.db check: damaged"), std::string::npos) << c->output();
  }
  EXPECT_TRUE(file_bytes(bible) == bytes_before) << "bible.db was changed";
  EXPECT_EQ(fs::last_write_time(bible), written_before);
  EXPECT_EQ(folder_names(bible.parent_path()), names_before) << "something was set beside bible.db";
  {
    auto c = start_program(PROGRAM, home.string(), x->name(), {{"VANTORA_STARTUP_TRACE", "1"}});
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE(c->wait_for_line("bible.db check: whole", std::chrono::seconds(180))) << c->output();
    EXPECT_EQ(c->terminate(std::chrono::seconds(30)), 0);
  }
  EXPECT_FALSE(remove_home(home)) << "the test's home could not be removed";
}

}  // namespace
}  // namespace vantora::e2e
