#include "app/shell/system/system_stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace vantora {

nlohmann::ordered_json system_stats_json(const SystemStats& stats) {
  nlohmann::ordered_json j;
  if (std::isfinite(stats.cpu_percent)) {
    // The shortest text that reads back as the same 32-bit value, so 0.1
    // is written as 0.1 and not as the double nearest the float.
    j["cpuPercent"] = std::stod(fmt::format("{}", stats.cpu_percent));
  } else {
    j["cpuPercent"] = nullptr;
  }
  j["memBytes"] = stats.mem_bytes;
  j["cpuCount"] = stats.cpu_count;
  return j;
}

StatsSampler::StatsSampler(std::shared_ptr<platform::SystemInfo> info)
    : info_(std::move(info)), previous_("system statistics") {}

SystemStats StatsSampler::sample() {
  SystemStats out;
  out.cpu_count = std::max(1u, info_->logical_processors());
  auto guard = previous_.lock();
  if (!guard) return out;
  auto now = info_->cpu_times();
  if (!now) return out;
  if (auto& prev = **guard) {
    uint64_t dsys = now->system_ticks > prev->system_ticks ? now->system_ticks - prev->system_ticks : 0;
    uint64_t dproc = now->process_ticks > prev->process_ticks ? now->process_ticks - prev->process_ticks : 0;
    if (dsys > 0) {
      out.cpu_percent = static_cast<float>(100.0 * static_cast<double>(dproc) / static_cast<double>(dsys) *
                                           static_cast<double>(out.cpu_count));
    }
  }
  **guard = now;
  out.mem_bytes = info_->resident_bytes().value_or(0);
  return out;
}

SystemStats system_stats() {
  static StatsSampler* sampler = new StatsSampler(platform::proc_system_info());
  return sampler->sample();
}

bool has_nvidia_card(const std::vector<platform::GraphicsAdapter>& adapters) {
  return std::any_of(adapters.begin(), adapters.end(), [](const auto& a) { return a.vendor_id == 0x10DE && !a.software; });
}

bool graphics_has_nvidia_card() {
  try {
    return has_nvidia_card(platform::list_graphics_adapters());
  } catch (...) {
    return false;
  }
}

}  // namespace vantora
