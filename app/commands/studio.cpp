// Commands of studio and social export.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_studio_commands(Registry&) {}

}  // namespace vantora::commands
