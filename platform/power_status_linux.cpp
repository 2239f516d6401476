// Mains power from sysfs: a supply of type "Mains" whose "online" reads 1.
#include <fstream>
#include <string>
#include <system_error>

#include "platform/power_status.h"

namespace vantora::platform {

namespace {
std::string first_word(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}
}  // namespace

MainsPower read_mains_power(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return MainsPower::Unknown;
  bool any_mains = false;
  for (const auto& entry : it) {
    if (first_word(entry.path() / "type") != "Mains") continue;
    const std::string online = first_word(entry.path() / "online");
    if (online.empty()) continue;
    any_mains = true;
    if (online == "1") return MainsPower::Online;
  }
  return any_mains ? MainsPower::Offline : MainsPower::Unknown;
}

}  // namespace vantora::platform
