#include "platform/hardware_path.h"

#include <vector>

namespace vantora::platform {

namespace {

std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "1-2:1.0", "3-1.4.2:1.3": a USB device's interface.
bool usb_interface(std::string_view s) {
  const size_t dash = s.find('-');
  const size_t colon = s.find(':');
  if (dash == std::string_view::npos || colon == std::string_view::npos || colon < dash) return false;
  if (!digits(s.substr(0, dash))) return false;
  for (char c : s.substr(dash + 1, colon - dash - 1))
    if ((c < '0' || c > '9') && c != '.') return false;
  const std::string_view tail = s.substr(colon + 1);
  const size_t dot = tail.find('.');
  return dot != std::string_view::npos && digits(tail.substr(0, dot)) && digits(tail.substr(dot + 1));
}

}  // namespace

std::string physical_device_of(std::string_view device_path) {
  auto parts = parts_of(device_path);
  if (!parts.empty() && parts.front() == "sys") parts.erase(parts.begin());
  // Virtual devices (a loopback camera, a loopback sound card) share no
  // hardware, however alike their paths.
  if (parts.size() < 2 || parts[0] != "devices" || parts[1] == "virtual") return {};
  // Up to the class folder that holds the node; a path without one is
  // already the device itself (a node's "device" link, resolved).
  size_t end = parts.size();
  for (size_t i = parts.size(); i-- > 1;) {
    const auto p = parts[i];
    const bool node = (p.starts_with("video") && digits(p.substr(5))) || (p.starts_with("card") && digits(p.substr(4)));
    if (node && (parts[i - 1] == "video4linux" || parts[i - 1] == "sound")) {
      end = i - 1;
      break;
    }
  }
  if (end > 1 && usb_interface(parts[end - 1])) --end;
  if (end < 2) return {};
  std::string out;
  for (size_t i = 0; i < end; ++i) out += "/" + std::string(parts[i]);
  return out;
}

bool same_physical_device(std::string_view a, std::string_view b) {
  const std::string pa = physical_device_of(a);
  return !pa.empty() && pa == physical_device_of(b);
}

}  // namespace vantora::platform
