#pragma once
// Resources built into a driver file, found through the driver's own module
// (the placeholder picture is RCDATA 301 in both drivers).
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantora::camera {

inline constexpr uint32_t RT_RCDATA = 10;
inline constexpr uint32_t PLACEHOLDER_RESOURCE_ID = 301;

struct ResourceEntry {
  uint32_t type;
  uint32_t id;
  const uint8_t* data;
  size_t size;
};

// A module's resource table.
struct ModuleResources {
  std::span<const ResourceEntry> entries;
  // The bytes of one resource; empty when it is missing.
  std::span<const uint8_t> find(uint32_t type, uint32_t id) const {
    for (const auto& e : entries) {
      if (e.type == type && e.id == id && e.data) return {e.data, e.size};
    }
    return {};
  }
};

// The module this code was linked into; each driver file links one resource
// table (with the placeholder, or without it when built so).
const ModuleResources* ThisModuleHandle();

}  // namespace vantora::camera
