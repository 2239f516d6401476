// Commands of display outputs and overlays.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_display_commands(Registry&) {}

}  // namespace vantora::commands
