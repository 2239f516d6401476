// Commands of the application state and data home.
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/state/app_state.h"

namespace vantora::commands {

void register_data_home_commands(Registry& r) {
  r.set("bible_db_ready", wrap([](Call& c) { return state::bible_db_ready(*c.state()); }, {}, Inject::State));
}

}  // namespace vantora::commands
