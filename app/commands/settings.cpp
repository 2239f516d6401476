// Commands of settings.
#include "app/commands/registry.h"
#include "app/settings/commands/settings_commands.h"

namespace vantora::commands {

void register_settings_commands(Registry& r) { settings::install_settings_commands(r); }

}  // namespace vantora::commands
