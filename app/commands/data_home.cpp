// Commands of application state and data home.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_data_home_commands(Registry&) {}

}  // namespace vantora::commands
