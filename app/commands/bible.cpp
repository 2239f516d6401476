// Commands of the Bible library.
#include "app/bible/commands/bible_commands.h"
#include "app/commands/registry.h"

namespace vantora::commands {

void register_bible_commands(Registry& r) { bible::install_bible_query_commands(r); }

}  // namespace vantora::commands
