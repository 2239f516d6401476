// Commands of the command interface itself.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_builtin_commands(Registry& r) {
  r.set("ping", wrap([](Call&) { return std::string("pong"); }));
}

}  // namespace vantora::commands
