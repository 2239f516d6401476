/*
 * Tests the start-up helpers, mostly by calling them directly with made-up arguments, a fake
 * camera mode and a fixed time. The card probe ends its process when its switch is present, so
 * that case runs the built program through run_program and judges its exit code and output. Tests
 * that touch the log work in a FreshDir and read the file back. The Vulkan test changes this
 * process's real environment and clears the variable again at its end.
 */
#include "app/main/entry.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vantora::app_main {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed when the test ends however it ends.
struct FreshDir {
  // The process id keeps parallel test processes apart. Within one process two live objects with
  // the same name would share a folder, and the second would empty it, so each test needs its own
  // name.
  explicit FreshDir(const std::string& name)
      : path(fs::path(::testing::TempDir()) / ("entry-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  // The error_code overload is used because an exception leaving a destructor would end the whole
  // test program.
  ~FreshDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // A copy would delete the folder while the other object still uses it.
  FreshDir(const FreshDir&) = delete;
  FreshDir& operator=(const FreshDir&) = delete;
  fs::path path;
};

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the caller.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The code stays -1 when the program could not be started or was ended by a signal, so it cannot
// be mistaken for a normal exit code.
struct ProgramRun {
  int code = -1;
  std::string out;
};
// Runs the built program with `args` after its path and reads its output.
ProgramRun run_program(const std::vector<std::string>& args) {
  // `argv` points into these strings, so the vector is filled completely before any pointer is
  // taken and must outlive the spawn.
  std::vector<std::string> all = {VANTORA_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes into the pipe; the child's error output still goes where the test's
  // own does.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ProgramRun r;
  char buf[512];
  // The loop ends only when every write end is closed, which is why the parent has just closed its
  // own. Reading comes before waitpid because a child that fills the pipe would block, and both
  // sides would then wait for each other.
  ssize_t n = 0;
  while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  return r;
}

// The program itself answers the probe: it finds its engine library and
// ends with 1 without starting any window. This build has no graphics
// module beside the engine, so it names no devices.
TEST(CardTestSwitch, TheProgramAnswersWhereverTheSwitchStands) {
  // These are the arguments after the program path, which run_program adds. They put the switch
  // alone, in the middle and ahead of another switch.
  const std::vector<std::string> cases[] = {
      {"--vantora-card-test"},
      {"x", "--vantora-card-test", "y"},
      {"--vantora-card-test", "--remove-virtual-camera"},
  };
  for (const auto& args : cases) {
    ProgramRun r = run_program(args);
    EXPECT_EQ(r.code, 1) << args.back();
    EXPECT_EQ(r.out, "vantora-card-answer \n") << args.back();
  }
}

TEST(CardTestSwitch, WithoutTheExactSwitchTheStartGoesOn) {
  // A changed capital and a trailing space must both miss. The check runs inside the test process,
  // so a wrong match would end the test program itself.
  const std::vector<std::string> cases[] = {
      {"vantora", "--Vantora-card-test"}, {"vantora", "--vantora-card-test "}, {"vantora"}};
  for (const auto& args : cases) EXPECT_TRUE(check_card_test_switch(args).go_on()) << args.back();
}

TEST(VirtualCameraSwitch, RunsOnlyAsTheOneArgumentAndLogsEachRun) {
  const FreshDir fresh("camera");
  const fs::path& dir = fresh.path;
  struct Case {
    std::vector<std::string> args;
    std::optional<int> code;  // nothing: the normal start goes on
    std::optional<bool> remove_flag;
  } cases[] = {
      {{"vantora", "--set-up-virtual-camera"}, 0, false},
      {{"vantora", "--remove-virtual-camera"}, 0, true},
      {{"vantora", "--set-up-virtual-camera", "more"}, std::nullopt, std::nullopt},
      {{"vantora", "--Set-up-virtual-camera"}, std::nullopt, std::nullopt},
      {{"vantora", " --set-up-virtual-camera"}, std::nullopt, std::nullopt},
      {{"vantora", "--set-up-virtual-camera "}, std::nullopt, std::nullopt},
      {{"vantora"}, std::nullopt, std::nullopt},
      {{"--set-up-virtual-camera"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Stays empty unless the mode is called, which tells "not run" apart from "run with remove =
    // false".
    std::optional<bool> seen;
    auto mode = [&](bool remove) -> vcam::CameraModeOutcome {
      seen = remove;
      return {std::nullopt, "All is well.\n"};
    };
    std::ostringstream report;
    SwitchVerdict v = check_virtual_camera_switch(c.args, mode, dir, 1700000000, report);
    // The condition asks whether a code is expected, not whether it is nonzero: an expected 0
    // still calls for the report.
    EXPECT_EQ(report.str(), c.code ? "All is well.\n" : "") << c.args.back();
    EXPECT_EQ(v.exit_code, c.code) << c.args.back();
    EXPECT_EQ(seen, c.remove_flag) << c.args.back();
  }
  // All eight cases share the folder, yet only the two that ran the mode leave a line, in the
  // order they ran.
  EXPECT_EQ(read(dir / CAMERA_LOG_NAME), "1700000000 set up: done\n1700000000 remove: done\n");

  // The failing run is given the time -5, which the log line shows as 0, and its error goes to the
  // log while the report goes to the stream.
  auto failing = [](bool) -> vcam::CameraModeOutcome { return {std::string("driver missing"), "No driver.\n"}; };
  std::ostringstream report;
  SwitchVerdict v = check_virtual_camera_switch({"vantora", "--set-up-virtual-camera"}, failing, dir, -5, report);
  EXPECT_EQ(v.exit_code, 1);
  EXPECT_EQ(report.str(), "No driver.\n");
  EXPECT_EQ(read(dir / CAMERA_LOG_NAME),
            "1700000000 set up: done\n1700000000 remove: done\n0 set up: driver missing\n");
  EXPECT_EQ(fs::status(dir / CAMERA_LOG_NAME).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(VirtualCameraSwitch, NeverWritesThroughALinkAndKeepsItsCodeWhenTheLogFails) {
  const FreshDir fresh("camera-link");
  const fs::path& dir = fresh.path;
  fs::path target = dir / "elsewhere.txt";
  std::ofstream(target) << "keep\n";
  // The link sits exactly where the log would be opened, so O_NOFOLLOW makes the open fail and the
  // target keeps its text.
  fs::create_symlink(target, dir / CAMERA_LOG_NAME);
  auto ok = [](bool) -> vcam::CameraModeOutcome { return {}; };
  std::ostringstream report;
  EXPECT_EQ(check_virtual_camera_switch({"v", "--remove-virtual-camera"}, ok, dir, 1, report).exit_code, 0);
  EXPECT_EQ(read(target), "keep\n");
  // O_CREAT creates a file but not its folder, so the open fails here too and the exit code must
  // still be 0.
  EXPECT_EQ(check_virtual_camera_switch({"v", "--remove-virtual-camera"}, ok, dir / "missing", 1, report)
                .exit_code,
            0);
}

TEST(VulkanLayers, SetWhenAbsentKeptWhenPresentAndInherited) {
  // The variable may come from the environment the tests were started in, so it is cleared to
  // reach the "absent" branch.
  unsetenv("VK_LOADER_LAYERS_DISABLE");
  ASSERT_TRUE(disable_implicit_vulkan_layers());
  EXPECT_STREQ(std::getenv("VK_LOADER_LAYERS_DISABLE"), "~implicit~");
  FILE* child = popen("printenv VK_LOADER_LAYERS_DISABLE", "r");
  ASSERT_NE(child, nullptr);
  char buf[64] = {};
  ASSERT_NE(fgets(buf, sizeof buf, child), nullptr);
  pclose(child);
  EXPECT_STREQ(buf, "~implicit~\n");

  // A variable that is present is kept whatever it holds, since the function tests only for its
  // existence.
  setenv("VK_LOADER_LAYERS_DISABLE", "", 1);
  ASSERT_TRUE(disable_implicit_vulkan_layers());
  EXPECT_STREQ(std::getenv("VK_LOADER_LAYERS_DISABLE"), "");
  unsetenv("VK_LOADER_LAYERS_DISABLE");
}

TEST(Arguments, InvalidUtf8BecomesReplacementCharacters) {
  // 0xFF can never start a sequence. The replacement character stays in the text, so a damaged
  // switch does not compare equal to the real one.
  std::string bad = "--set-up-virtual-camera\xff";
  std::string overlong = "a\xc0\xafz";
  // A valid three-byte character, U+2013, must pass through byte for byte.
  std::string good = "Psalm \xE2\x80\x93 23";
  char* argv[] = {bad.data(), overlong.data(), good.data()};
  auto args = arguments_as_text(3, argv);
  EXPECT_EQ(args[0], "--set-up-virtual-camera\xEF\xBF\xBD");
  EXPECT_EQ(args[1], "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(args[2], good);
}

}  // namespace
}  // namespace vantora::app_main
