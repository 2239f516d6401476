// Commands of Bible library.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_bible_commands(Registry&) {}

}  // namespace vantora::commands
