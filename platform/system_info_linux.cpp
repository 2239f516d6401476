#include <dlfcn.h>
#include <unistd.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "platform/system_info.h"

namespace vantora::platform {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_small_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> read_u64(std::string_view s, int base = 10) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// utime + stime + cutime + cstime: a helper that ended and was waited for
// moves its time into its parent's count instead of dropping out of the sum.
std::optional<uint64_t> ticks_with_waited_children(std::string_view stat) {
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  auto f = fields(trim_ascii(stat.substr(close + 1)));
  if (f.size() < 15) return std::nullopt;
  uint64_t sum = 0;
  for (size_t i = 11; i <= 14; ++i) {
    auto v = read_u64(f[i]);
    if (!v) return std::nullopt;
    sum += *v;
  }
  return sum;
}

class ProcSystemInfo final : public SystemInfo {
 public:
  std::optional<CpuTimes> cpu_times() override {
    auto all = read_small_file("/proc/stat");
    if (!all) return std::nullopt;
    auto p = process_tree_ticks("/proc", ::getpid());
    auto s = parse_proc_stat_total_ticks(*all);
    if (!p || !s) return std::nullopt;
    return CpuTimes{*p, *s};
  }
  std::optional<uint64_t> resident_bytes() override {
    auto status = read_small_file("/proc/self/status");
    if (!status) return std::nullopt;
    return parse_proc_status_rss_bytes(*status);
  }
  unsigned logical_processors() override {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 0;
  }
};

}  // namespace

std::shared_ptr<SystemInfo> proc_system_info() {
  static std::shared_ptr<SystemInfo> info = std::make_shared<ProcSystemInfo>();
  return info;
}

std::optional<uint64_t> parse_proc_pid_stat_ticks(std::string_view stat) {
  // The command name sits in parentheses and may itself hold spaces and ")".
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  auto f = fields(trim_ascii(stat.substr(close + 1)));
  // After the name: state(0) ... utime is field 14 of the line, 11 here; stime 12.
  if (f.size() < 13) return std::nullopt;
  auto utime = read_u64(f[11]);
  auto stime = read_u64(f[12]);
  if (!utime || !stime) return std::nullopt;
  return *utime + *stime;
}

std::optional<int> parse_proc_pid_stat_parent(std::string_view stat) {
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  auto f = fields(trim_ascii(stat.substr(close + 1)));
  if (f.size() < 2) return std::nullopt;
  auto ppid = read_u64(f[1]);
  if (!ppid || *ppid > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
  return static_cast<int>(*ppid);
}

std::optional<uint64_t> process_tree_ticks(const fs::path& proc_root, int root) {
  auto own = read_small_file(proc_root / std::to_string(root) / "stat");
  if (!own) return std::nullopt;
  auto total = ticks_with_waited_children(*own);
  if (!total) return std::nullopt;
  // The web engine's page processes and the encoders we start do much of
  // the work while a service is streamed: a figure of this process alone
  // reads 0 % on a machine that is busy for us.
  std::map<int, std::vector<int>> children;
  std::map<int, uint64_t> ticks;
  std::error_code ec;
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto pid = read_u64(name);
    if (!pid || *pid == static_cast<uint64_t>(root) || *pid > static_cast<uint64_t>(std::numeric_limits<int>::max())) continue;
    auto stat = read_small_file(it->path() / "stat");
    if (!stat) continue;  // gone since the listing
    auto parent = parse_proc_pid_stat_parent(*stat);
    auto t = ticks_with_waited_children(*stat);
    if (!parent || !t) continue;
    children[*parent].push_back(static_cast<int>(*pid));
    ticks[static_cast<int>(*pid)] = *t;
  }
  std::vector<int> todo = {root};
  std::set<int> seen = {root};
  while (!todo.empty()) {
    const int at = todo.back();
    todo.pop_back();
    auto kids = children.find(at);
    if (kids == children.end()) continue;
    for (int kid : kids->second) {
      if (!seen.insert(kid).second) continue;
      *total += ticks[kid];
      todo.push_back(kid);
    }
  }
  return total;
}

std::optional<uint64_t> parse_proc_stat_total_ticks(std::string_view stat) {
  size_t end = stat.find('\n');
  std::string_view line = stat.substr(0, end);
  auto f = fields(line);
  if (f.size() < 5 || f[0] != "cpu") return std::nullopt;
  uint64_t total = 0;
  // guest and guest_nice are already counted inside user and nice.
  size_t last = std::min<size_t>(f.size(), 9);
  for (size_t i = 1; i < last; ++i) {
    auto v = read_u64(f[i]);
    if (!v) return std::nullopt;
    total += *v;
  }
  return total;
}

std::optional<uint64_t> parse_proc_status_rss_bytes(std::string_view status) {
  size_t at = status.find("\nVmRSS:");
  if (at == std::string_view::npos) {
    if (!status.starts_with("VmRSS:")) return std::nullopt;
    at = 0;
  } else {
    ++at;
  }
  std::string_view line = status.substr(at + 6, status.find('\n', at) - at - 6);
  auto f = fields(trim_ascii(line));
  if (f.size() != 2 || f[1] != "kB") return std::nullopt;
  auto kb = read_u64(f[0]);
  if (!kb) return std::nullopt;
  return *kb * 1024;
}

std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::optional<std::string> read_machine_id() {
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto s = read_small_file(p)) {
      std::string_view t = trim_ascii(*s);
      if (!t.empty()) return std::string(t);
    }
  }
  return std::nullopt;
}

std::vector<GraphicsAdapter> drm_graphics_adapters(const fs::path& sys_class_drm) {
  std::vector<std::pair<uint64_t, GraphicsAdapter>> cards;
  std::error_code ec;
  fs::directory_iterator it(sys_class_drm, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // "card0", not the connectors "card0-HDMI-A-1".
    if (!name.starts_with("card")) continue;
    auto number = read_u64(std::string_view(name).substr(4));
    if (!number) continue;
    auto vendor = read_small_file(it->path() / "device" / "vendor");
    if (!vendor) continue;
    std::string_view v = trim_ascii(*vendor);
    if (v.starts_with("0x")) v.remove_prefix(2);
    auto id = read_u64(v, 16);
    if (!id || *id > 0xFFFF) continue;
    std::string device = "?";
    if (auto d = read_small_file(it->path() / "device" / "device")) device = std::string(trim_ascii(*d));
    GraphicsAdapter a{name + " (" + std::string(trim_ascii(*vendor)) + ":" + device + ")",
                      static_cast<uint32_t>(*id), false};
    cards.emplace_back(*number, std::move(a));
  }
  std::sort(cards.begin(), cards.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<GraphicsAdapter> out;
  for (auto& c : cards) {
    if (out.size() == MAX_GRAPHICS_ADAPTERS) break;
    out.push_back(std::move(c.second));
  }
  return out;
}

std::vector<GraphicsAdapter> vulkan_graphics_adapters() {
  void* lib = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return {};
  std::vector<GraphicsAdapter> out;
  auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(lib, "vkGetInstanceProcAddr"));
  auto create = get_proc ? reinterpret_cast<PFN_vkCreateInstance>(get_proc(nullptr, "vkCreateInstance")) : nullptr;
  if (create) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Vantora";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (create(&info, nullptr, &instance) == VK_SUCCESS) {
      auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get_proc(instance, "vkDestroyInstance"));
      auto enumerate =
          reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get_proc(instance, "vkEnumeratePhysicalDevices"));
      auto properties =
          reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get_proc(instance, "vkGetPhysicalDeviceProperties"));
      uint32_t count = 0;
      if (enumerate && properties && enumerate(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
        std::vector<VkPhysicalDevice> devices(count);
        VkResult r = enumerate(instance, &count, devices.data());
        if (r == VK_SUCCESS || r == VK_INCOMPLETE) {
          for (uint32_t i = 0; i < count && out.size() < MAX_GRAPHICS_ADAPTERS; ++i) {
            VkPhysicalDeviceProperties p{};
            properties(devices[i], &p);
            out.push_back({std::string(p.deviceName, strnlen(p.deviceName, sizeof p.deviceName)), p.vendorID,
                           p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU});
          }
        }
      }
      if (destroy) destroy(instance, nullptr);
    }
  }
  // The loader stays mapped: drivers may keep threads of their own.
  return out;
}

std::vector<GraphicsAdapter> list_graphics_adapters() {
  auto vulkan = vulkan_graphics_adapters();
  bool any_hardware = std::any_of(vulkan.begin(), vulkan.end(), [](const auto& a) { return !a.software; });
  if (any_hardware) return vulkan;
  // A card without a Vulkan driver still shows up as a DRM device.
  auto drm = drm_graphics_adapters("/sys/class/drm");
  if (!drm.empty()) return drm;
  return vulkan;
}

}  // namespace vantora::platform
