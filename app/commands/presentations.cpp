// Commands of presentations, notes and service plans.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_presentations_commands(Registry&) {}

}  // namespace vantora::commands
