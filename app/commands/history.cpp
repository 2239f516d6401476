// Commands of transcript history and session records.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_history_commands(Registry&) {}

}  // namespace vantora::commands
