// Commands of the application state and data home.
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/data_home/securing.h"
#include "app/state/app_state.h"

namespace vantora::commands {

void register_data_home_commands(Registry& r) {
  r.set("bible_db_ready", wrap([](Call& c) { return state::bible_db_ready(*c.state()); }, {}, Inject::State));
  // The securing pass's last state ("idle" before its first event).
  r.set("data_securing", wrap([](Call&) {
          return std::string(data_home::securing_state_name(data_home::data_securing_state()));
        }));
}

}  // namespace vantora::commands
