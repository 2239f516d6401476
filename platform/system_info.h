#pragma once
// Figures about this machine and process: CPU times and memory from /proc,
// the machine id, the host name and the graphics adapters (Vulkan devices,
// else the DRM devices in sysfs).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::platform {

struct CpuTimes {
  uint64_t process_ticks = 0;  // user + system time of this process and the processes it started
  uint64_t system_ticks = 0;   // all time of all processors
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual std::optional<CpuTimes> cpu_times() = 0;
  // Resident memory of this process in bytes.
  virtual std::optional<uint64_t> resident_bytes() = 0;
  // Logical processors online; 0 when unknown.
  virtual unsigned logical_processors() = 0;
};

std::shared_ptr<SystemInfo> proc_system_info();

// Readers of the /proc texts (exposed for tests).
std::optional<uint64_t> parse_proc_pid_stat_ticks(std::string_view stat);  // utime + stime
std::optional<int> parse_proc_pid_stat_parent(std::string_view stat);  // ppid
// User + system time of `root` and every process below it (those already
// waited for included), read from `proc_root` ("/proc"); nothing when
// `root` cannot be read.
std::optional<uint64_t> process_tree_ticks(const std::filesystem::path& proc_root, int root);
std::optional<uint64_t> parse_proc_stat_total_ticks(std::string_view stat);  // first "cpu" line, all fields
std::optional<uint64_t> parse_proc_status_rss_bytes(std::string_view status);  // VmRSS

// The host name; empty when the system refuses it.
std::string host_name();

// /etc/machine-id (or the D-Bus copy), trimmed; none when missing or empty.
std::optional<std::string> read_machine_id();

struct GraphicsAdapter {
  std::string name;
  uint32_t vendor_id = 0;
  bool software = false;

  bool operator==(const GraphicsAdapter&) const = default;
};

inline constexpr size_t MAX_GRAPHICS_ADAPTERS = 17;

// Vulkan's physical devices when the loader and a hardware device are there,
// otherwise the DRM cards of /sys/class/drm; at most MAX_GRAPHICS_ADAPTERS.
std::vector<GraphicsAdapter> list_graphics_adapters();

// The DRM cards below `sys_class_drm` (card<N>/device/vendor), in card order.
std::vector<GraphicsAdapter> drm_graphics_adapters(const std::filesystem::path& sys_class_drm);

// Vulkan's physical devices; empty when there is no loader or no instance.
std::vector<GraphicsAdapter> vulkan_graphics_adapters();

}  // namespace vantora::platform
