// Commands of recording and streaming.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_recording_commands(Registry&) {}

}  // namespace vantora::commands
