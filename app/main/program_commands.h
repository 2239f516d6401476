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

}  // namespace vantora::app_main
