// Commands of the application state and data home.
#include "app/bible/commands/bible_commands.h"
#include "app/commands/registry.h"

namespace vantora::commands {

void register_data_home_commands(Registry& r) { bible::install_bible_db_ready_command(r); }

}  // namespace vantora::commands
