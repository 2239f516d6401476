#pragma once
// Plugs the dispatcher into the window framework's command channel.
#include "app/commands/dispatcher.h"
#include "framework/ipc.h"

namespace vantora::commands {

// The framework's invoke handler over `dispatcher` (which must outlive it).
// Unknown names are left untouched and answered "Command <name> not found"
// by the framework.
framework::InvokeHandler make_invoke_handler(Dispatcher& dispatcher);

// One framework call as the command layer sees it (the responder is moved
// out of `call`).
Invocation from_framework(framework::Invocation&& call);

}  // namespace vantora::commands
