// Commands of phone camera.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_phone_commands(Registry&) {}

}  // namespace vantora::commands
