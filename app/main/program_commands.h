#pragma once
// The program's own commands as the framework reaches them, and the shared
// state they use. Linked to the command table once it is part of the build;
// a small stand-in answers until then.
#include <filesystem>
#include <optional>

#include "framework/app.h"

namespace vantora::app_main {

void add_program_state(framework::Builder& builder);
framework::InvokeHandler program_invoke_handler();
// Lets every queued and running command finish and answers later calls that
// the program is closing. Called once the event loop has ended and before the
// application (and the states the commands reach) is taken down, so no
// command runs while the framework's state table is being destroyed.
void finish_program_commands(framework::AppHandle& app);

}  // namespace vantora::app_main
