#pragma once
// The program's own CPU use and memory, the processor count, and whether a
// hardware NVIDIA adapter is present.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/base/mutex.h"
#include "platform/system_info.h"

namespace vantora {

struct SystemStats {
  float cpu_percent = 0;  // of one logical processor since the previous sample: 0 ..= 100 × cpu_count
  uint64_t mem_bytes = 0;
  uint64_t cpu_count = 1;

  bool operator==(const SystemStats&) const = default;
};

// {cpuPercent, memBytes, cpuCount}; cpuPercent in its shortest 32-bit form,
// null when not finite.
nlohmann::ordered_json system_stats_json(const SystemStats& stats);

// Measures the interval between two calls; the first call of a sampler
// answers a CPU use of 0 (there is no interval yet).
class StatsSampler {
 public:
  explicit StatsSampler(std::shared_ptr<platform::SystemInfo> info);
  SystemStats sample();

 private:
  std::shared_ptr<platform::SystemInfo> info_;
  base::Mutex<std::optional<platform::CpuTimes>> previous_;
};

// The `system_stats` command: the process-wide sampler over /proc.
SystemStats system_stats();

// True when some adapter is NVIDIA's (vendor 0x10DE) and not a software one.
bool has_nvidia_card(const std::vector<platform::GraphicsAdapter>& adapters);

// The `graphics_has_nvidia_card` command. Blocking (it asks the graphics
// loader): run it on a worker thread.
bool graphics_has_nvidia_card();

}  // namespace vantora
