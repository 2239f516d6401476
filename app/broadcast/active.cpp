#include "app/broadcast/active.h"

#include "app/broadcast/container.h"
#include "app/broadcast/encoded.h"

namespace vantora::broadcast {

std::vector<std::filesystem::path> active_recording_paths() {
  // One registry at a time: container recordings first, then the MP4 ones.
  std::vector<std::filesystem::path> out = container_recording_paths();
  for (auto& p : fmp4_recording_paths()) out.push_back(std::move(p));
  return out;
}

}  // namespace vantora::broadcast
