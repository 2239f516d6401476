#include "app/shell/system/system_stats.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/system_info_fake.h"

namespace vantora {
namespace {

TEST(StatsSampler, MeasuresTheIntervalBetweenCalls) {
  auto info = std::make_shared<platform::FakeSystemInfo>();
  StatsSampler sampler(info);
  info->set(platform::CpuTimes{100, 10'000}, 50'000'000, 8);
  EXPECT_EQ(sampler.sample(), (SystemStats{0.0f, 50'000'000, 8}));
  // 25 of 1600 ticks on 8 processors: 12.5 % of one processor.
  info->set(platform::CpuTimes{125, 11'600}, 60'000'000, 8);
  EXPECT_EQ(sampler.sample(), (SystemStats{12.5f, 60'000'000, 8}));
  // A system clock that did not move, and a system reporting no processors.
  info->set(platform::CpuTimes{130, 11'600}, std::nullopt, 0);
  EXPECT_EQ(sampler.sample(), (SystemStats{0.0f, 0, 1}));
  info->set(std::nullopt, 1, 4);
  EXPECT_EQ(sampler.sample(), (SystemStats{0.0f, 0, 4}));
}

TEST(StatsSampler, TheRealSamplerAnswers) {
  SystemStats first = system_stats();
  EXPECT_GE(first.cpu_count, 1u);
  EXPECT_GT(first.mem_bytes, 0u);
  volatile double sink = 0;
  for (int i = 0; i < 2'000'000; ++i) sink = sink + i;
  SystemStats second = system_stats();
  EXPECT_GE(second.cpu_percent, 0.0f);
  EXPECT_LE(second.cpu_percent, 100.0f * static_cast<float>(second.cpu_count) + 1.0f);
}

TEST(SystemStatsJson, WritesShortestFloatsAndNullForNonFinite) {
  EXPECT_EQ(system_stats_json({12.5f, 7, 8}).dump(), R"({"cpuPercent":12.5,"memBytes":7,"cpuCount":8})");
  EXPECT_EQ(system_stats_json({0.1f, 0, 1}).dump(), R"({"cpuPercent":0.1,"memBytes":0,"cpuCount":1})");
  EXPECT_EQ(system_stats_json({std::numeric_limits<float>::infinity(), 0, 1}).dump(),
            R"({"cpuPercent":null,"memBytes":0,"cpuCount":1})");
}

TEST(NvidiaCard, OnlyAHardwareAdapterCounts) {
  using A = platform::GraphicsAdapter;
  EXPECT_TRUE(has_nvidia_card({A{"Intel UHD", 0x8086, false}, A{"GeForce", 0x10DE, false}}));
  EXPECT_FALSE(has_nvidia_card({A{"Intel UHD", 0x8086, false}, A{"NVIDIA software", 0x10DE, true}}));
  EXPECT_FALSE(has_nvidia_card({}));
}

}  // namespace
}  // namespace vantora
