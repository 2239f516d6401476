#pragma once
// Whether the machine runs on mains power, from the kernel's power-supply
// entries (/sys/class/power_supply/<name>/{type,online}).
#include <filesystem>

namespace vantora::platform {

enum class MainsPower {
  Online,   // at least one mains supply is online
  Offline,  // there are mains supplies and none is online: on battery
  Unknown,  // no mains supply is listed (a desktop without one) or none could be read
};

// `root` is /sys/class/power_supply unless a test points elsewhere.
MainsPower read_mains_power(const std::filesystem::path& root = "/sys/class/power_supply");

}  // namespace vantora::platform
