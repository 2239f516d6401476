#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace vantora::platform {
namespace {
namespace fs = std::filesystem;

TEST(ProcTexts, ReadTheFieldsTheSamplerNeeds) {
  // A command name with spaces and a parenthesis must not shift the fields.
  EXPECT_EQ(parse_proc_pid_stat_ticks("4242 (my (odd) app) S 1 4242 4242 0 -1 4194560 500 0 0 0 "
                                      "123 45 0 0 20 0 9 0 100 2000000 300 18446744073709551615"),
            168u);
  EXPECT_EQ(parse_proc_pid_stat_ticks("4242 (short) S 1 2"), std::nullopt);
  EXPECT_EQ(parse_proc_stat_total_ticks("cpu  10 20 30 40 50 60 70 80 90 100\ncpu0 1 2 3 4 5 6 7 8 9 10\n"), 360u);
  EXPECT_EQ(parse_proc_stat_total_ticks("intr 1 2 3\n"), std::nullopt);
  EXPECT_EQ(parse_proc_status_rss_bytes("Name:\tx\nVmRSS:\t   2048 kB\nThreads:\t3\n"), 2048u * 1024);
  EXPECT_EQ(parse_proc_status_rss_bytes("Name:\tkernel-thread\n"), std::nullopt);
}

// The program, its web page process (with a sandbox helper of its own)
// and an encoder count; a stranger's process and a kernel thread do not.
TEST(ProcTexts, TreeTicksCountEveryProcessThisOneStarted) {
  fs::path proc = fs::temp_directory_path() / ("vantora-proc-" + std::to_string(::getpid()));
  fs::remove_all(proc);
  auto process = [&](int pid, int ppid, const std::string& name, int utime, int stime, int cutime) {
    fs::create_directories(proc / std::to_string(pid));
    std::ofstream(proc / std::to_string(pid) / "stat")
        << pid << " (" << name << ") S " << ppid << " 1 1 0 -1 0 0 0 0 0 " << utime << " " << stime << " " << cutime
        << " 0 20 0 1 0 100 2000 300\n";
  };
  process(100, 1, "vantora", 10, 5, 3);
  process(200, 100, "WebKitWebProcess", 400, 40, 0);
  process(300, 200, "bwrap) S 1 (x", 7, 0, 0);
  process(400, 100, "ffmpeg", 50, 10, 0);
  process(500, 1, "stranger", 9000, 0, 0);
  process(2, 0, "kthreadd", 1, 1, 0);
  fs::create_directories(proc / "self");
  std::ofstream(proc / "stat") << "cpu 1 2 3\n";
  EXPECT_EQ(process_tree_ticks(proc, 100), 18u + 440u + 7u + 60u);
  EXPECT_EQ(process_tree_ticks(proc, 400), 60u);
  EXPECT_EQ(process_tree_ticks(proc, 999), std::nullopt);
  EXPECT_EQ(parse_proc_pid_stat_parent("300 (bwrap) S 1 (x) S 200 1 1"), 200);
  fs::remove_all(proc);
}

TEST(ProcSystemInfo, ReadsThisProcess) {
  auto info = proc_system_info();
  auto times = info->cpu_times();
  ASSERT_TRUE(times.has_value());
  EXPECT_GT(times->system_ticks, times->process_ticks);
  EXPECT_GT(info->resident_bytes().value_or(0), 1024u * 1024);
  EXPECT_GE(info->logical_processors(), 1u);
  EXPECT_FALSE(host_name().empty());
}

TEST(DrmAdapters, ReadCardsInOrderAndSkipConnectors) {
  fs::path root = fs::temp_directory_path() / ("vantora-drm-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto card = [&](const std::string& name, const std::string& vendor, const std::string& device) {
    fs::create_directories(root / name / "device");
    std::ofstream(root / name / "device" / "vendor") << vendor << "\n";
    if (!device.empty()) std::ofstream(root / name / "device" / "device") << device << "\n";
  };
  card("card10", "0x1002", "0x73bf");
  card("card1", "0x10de", "0x2684");
  card("card0", "0x8086", "0x4680");
  card("card0-HDMI-A-1", "0x8086", "");
  card("card2", "garbage", "");
  fs::create_directories(root / "renderD128");
  auto list = drm_graphics_adapters(root);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (GraphicsAdapter{"card0 (0x8086:0x4680)", 0x8086, false}));
  EXPECT_EQ(list[1].vendor_id, 0x10DEu);
  EXPECT_EQ(list[2].vendor_id, 0x1002u);
  EXPECT_TRUE(drm_graphics_adapters(root / "missing").empty());
  fs::remove_all(root);
}

TEST(GraphicsAdapters, ListIsBounded) {
  auto list = list_graphics_adapters();
  EXPECT_LE(list.size(), MAX_GRAPHICS_ADAPTERS);
  for (const auto& a : vulkan_graphics_adapters()) {
    // Software rasterisers report themselves as CPU devices.
    if (a.name.find("llvmpipe") != std::string::npos) {
      EXPECT_TRUE(a.software) << a.name;
    }
  }
}

}  // namespace
}  // namespace vantora::platform
