// Commands of related verses and key terms.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_related_commands(Registry&) {}

}  // namespace vantora::commands
