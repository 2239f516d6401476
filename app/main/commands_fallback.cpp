// Stand-in for the command table while it is not part of the build.
#include "app/main/program_commands.h"

namespace vantora::app_main {

void add_program_state(framework::Builder&) {}

framework::InvokeHandler program_invoke_handler() {
  return [](framework::Invocation&& inv) {
    if (inv.name == "ping") {
      inv.responder.resolve("\"pong\"");
      return true;
    }
    return false;
  };
}

void finish_program_commands(framework::AppHandle&) {}

}  // namespace vantora::app_main
