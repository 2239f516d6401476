// Commands of application shell.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_shell_commands(Registry&) {}

}  // namespace vantora::commands
