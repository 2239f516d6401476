#include "app/main/entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace vantora::app_main {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir(const std::string& name) {
  fs::path d = fs::path(::testing::TempDir()) / ("entry-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CardTestSwitch, CountsAnywhereAndAlwaysEndsWithOne) {
  struct Case {
    std::vector<std::string> args;
    bool runs;
  } cases[] = {
      {{"/usr/bin/vantora", "--vantora-card-test"}, true},
      {{"--vantora-card-test"}, true},
      {{"vantora", "x", "--vantora-card-test", "y"}, true},
      {{"vantora", "--vantora-card-test", "--remove-virtual-camera"}, true},
      {{"vantora", "--Vantora-card-test"}, false},
      {{"vantora", "--vantora-card-test "}, false},
      {{"vantora"}, false},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    SwitchVerdict v = check_card_test_switch(c.args);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(!v.go_on(), c.runs) << c.args.back();
    if (c.runs) {
      EXPECT_EQ(*v.exit_code, 1);
      EXPECT_TRUE(out.starts_with("vantora-card-answer")) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
  EXPECT_EQ(card_answer_line({{"GPU A", "GPU B"}}), "vantora-card-answer GPU A, GPU B");
}

TEST(VirtualCameraSwitch, RunsOnlyAsTheOneArgumentAndLogsEachRun) {
  fs::path dir = fresh_dir("camera");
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
    std::optional<bool> seen;
    auto mode = [&](bool remove) -> std::optional<std::string> {
      seen = remove;
      return std::nullopt;
    };
    SwitchVerdict v = check_virtual_camera_switch(c.args, mode, dir, 1700000000);
    EXPECT_EQ(v.exit_code, c.code) << c.args.back();
    EXPECT_EQ(seen, c.remove_flag) << c.args.back();
  }
  EXPECT_EQ(read(dir / CAMERA_LOG_NAME), "1700000000 set up: done\n1700000000 remove: done\n");

  auto failing = [](bool) -> std::optional<std::string> { return std::string("driver missing"); };
  SwitchVerdict v = check_virtual_camera_switch({"vantora", "--set-up-virtual-camera"}, failing, dir, -5);
  EXPECT_EQ(v.exit_code, 1);
  EXPECT_EQ(read(dir / CAMERA_LOG_NAME),
            "1700000000 set up: done\n1700000000 remove: done\n0 set up: driver missing\n");
  EXPECT_EQ(fs::status(dir / CAMERA_LOG_NAME).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(VirtualCameraSwitch, NeverWritesThroughALinkAndKeepsItsCodeWhenTheLogFails) {
  fs::path dir = fresh_dir("camera-link");
  fs::path target = dir / "elsewhere.txt";
  std::ofstream(target) << "keep\n";
  fs::create_symlink(target, dir / CAMERA_LOG_NAME);
  auto ok = [](bool) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(check_virtual_camera_switch({"v", "--remove-virtual-camera"}, ok, dir, 1).exit_code, 0);
  EXPECT_EQ(read(target), "keep\n");
  EXPECT_EQ(check_virtual_camera_switch({"v", "--remove-virtual-camera"}, ok, dir / "missing", 1)
                .exit_code,
            0);
}

TEST(VulkanLayers, SetWhenAbsentKeptWhenPresentAndInherited) {
  unsetenv("VK_LOADER_LAYERS_DISABLE");
  ASSERT_TRUE(disable_implicit_vulkan_layers());
  EXPECT_STREQ(std::getenv("VK_LOADER_LAYERS_DISABLE"), "~implicit~");
  FILE* child = popen("printenv VK_LOADER_LAYERS_DISABLE", "r");
  ASSERT_NE(child, nullptr);
  char buf[64] = {};
  ASSERT_NE(fgets(buf, sizeof buf, child), nullptr);
  pclose(child);
  EXPECT_STREQ(buf, "~implicit~\n");

  setenv("VK_LOADER_LAYERS_DISABLE", "", 1);
  ASSERT_TRUE(disable_implicit_vulkan_layers());
  EXPECT_STREQ(std::getenv("VK_LOADER_LAYERS_DISABLE"), "");
  unsetenv("VK_LOADER_LAYERS_DISABLE");
}

TEST(Arguments, InvalidUtf8BecomesReplacementCharacters) {
  std::string bad = "--set-up-virtual-camera\xff";
  std::string overlong = "a\xc0\xafz";
  std::string good = "Psalm \xE2\x80\x93 23";
  char* argv[] = {bad.data(), overlong.data(), good.data()};
  auto args = arguments_as_text(3, argv);
  EXPECT_EQ(args[0], "--set-up-virtual-camera\xEF\xBF\xBD");
  EXPECT_EQ(args[1], "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(args[2], good);
}

}  // namespace
}  // namespace vantora::app_main
