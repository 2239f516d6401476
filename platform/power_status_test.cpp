// Mains or battery, from a power-supply tree laid out as sysfs lays it out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/power_status.h"

namespace vantora::platform {
namespace {

namespace fs = std::filesystem;

class PowerSupplies : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vantora-power-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void supply(const std::string& name, const std::string& type, std::optional<std::string> online) {
    fs::create_directories(root_ / name);
    std::ofstream(root_ / name / "type") << type << "\n";
    if (online) std::ofstream(root_ / name / "online") << *online << "\n";
  }
  fs::path root_;
};

TEST_F(PowerSupplies, MainsOnlineOfflineOrNone) {
  EXPECT_EQ(read_mains_power(root_), MainsPower::Unknown) << "no supplies (a desktop)";
  supply("BAT0", "Battery", std::nullopt);
  supply("hidpp_battery_0", "Battery", "1");  // a wireless mouse's battery is no mains supply
  EXPECT_EQ(read_mains_power(root_), MainsPower::Unknown);
  supply("AC", "Mains", "0");
  EXPECT_EQ(read_mains_power(root_), MainsPower::Offline);
  supply("ucsi-source-psy-USBC000:001", "USB", "1");
  EXPECT_EQ(read_mains_power(root_), MainsPower::Offline) << "only mains supplies count";
  supply("ADP1", "Mains", "1");
  EXPECT_EQ(read_mains_power(root_), MainsPower::Online) << "any mains supply online";
  EXPECT_EQ(read_mains_power(root_ / "missing"), MainsPower::Unknown);
}

}  // namespace
}  // namespace vantora::platform
