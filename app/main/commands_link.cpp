// The framework's calls handed to the command table: one framework
// invocation becomes one command invocation, answered through the same page
// responder.
#include <memory>

#include "app/commands/dispatcher.h"
#include "app/main/program_commands.h"
#include "app/state/app_state.h"

namespace vantora::app_main {

namespace {

struct CommandHost {
  std::unique_ptr<commands::WorkerPool> pool;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

CommandHost& host() {
  static CommandHost h;
  return h;
}

commands::Dispatcher& dispatcher_for(framework::AppHandle* app) {
  CommandHost& h = host();
  if (!h.dispatcher) {
    h.pool = std::make_unique<commands::WorkerPool>(4, "commands");
    commands::Services services{app, app->state<state::AppState>()};
    h.dispatcher = std::make_unique<commands::Dispatcher>(services, *h.pool);
  }
  return *h.dispatcher;
}

}  // namespace

void add_program_state(framework::Builder& builder) {
  builder.manage_erased(typeid(state::AppState), std::make_shared<state::AppState>());
}

framework::InvokeHandler program_invoke_handler() {
  return [](framework::Invocation&& inv) {
    commands::Invocation call;
    call.request.command = inv.name;
    if (const framework::Bytes* raw = inv.bytes()) {
      call.request.body = commands::RawBody(*raw);
    } else {
      call.request.body = std::move(std::get<framework::Json>(inv.payload));
    }
    for (auto& [name, value] : inv.headers) call.request.headers.add(name, value);
    call.request.window_label = inv.window_label;
    call.request.page_fills_window = inv.webview_label == inv.window_label;
    framework::Responder page = inv.responder;
    call.responder = commands::Responder([page](commands::Answer a) {
      page.reply(framework::Reply{a.ok, std::move(a.json)});
    });
    return dispatcher_for(inv.app.get()).invoke_handler(std::move(call));
  };
}

}  // namespace vantora::app_main
