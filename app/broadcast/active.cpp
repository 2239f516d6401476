#include "app/broadcast/active.h"

#include "app/broadcast/container.h"

namespace vantora::broadcast {

std::vector<std::filesystem::path> active_recording_paths() { return container_recording_paths(); }

}  // namespace vantora::broadcast
