// Commands of live scripture detection.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_scripture_commands(Registry&) {}

}  // namespace vantora::commands
