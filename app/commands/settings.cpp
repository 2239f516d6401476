// Commands of settings.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_settings_commands(Registry&) {}

}  // namespace vantora::commands
