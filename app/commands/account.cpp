// Commands of account and cloud API.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_account_commands(Registry&) {}

}  // namespace vantora::commands
