#pragma once
// The registries of running recordings: an id's recording taken out under
// the registry's lock, and an id kept apart from one already running.
#include <string>
#include <utility>

#include "app/base/mutex.h"
#include "app/shell/error.h"

namespace vantora::broadcast {

inline constexpr const char* RECORDING_NOT_ACTIVE = "recording not active";

// Not found "recording not active" when the id does not run.
template <class Map>
Result<typename Map::mapped_type> take_running(base::Mutex<Map>& registry, const std::string& id) {
  auto guard = registry.lock();
  if (!guard) return fail(from_poison(guard.error()));
  auto it = (*guard)->find(id);
  if (it == (*guard)->end()) return fail(AppError::not_found(RECORDING_NOT_ACTIVE));
  typename Map::mapped_type taken = std::move(it->second);
  (*guard)->erase(it);
  return taken;
}

// Two starts in one millisecond keep apart instead of replacing each other:
// "<id>_2", "<id>_3"...; the caller holds the registry's lock.
template <class Map>
std::string free_id(const Map& running, const std::string& id) {
  std::string out = id;
  for (unsigned n = 2; running.contains(out); ++n) out = id + "_" + std::to_string(n);
  return out;
}

}  // namespace vantora::broadcast
