// The framework's calls handed to the command table: one framework
// invocation becomes one command invocation, answered through the same page
// responder.
#include <memory>
#include <mutex>

#include "app/commands/dispatcher.h"
#include "app/commands/room_sound.h"
#include "app/display/file_dialog.h"
#include "app/main/program_commands.h"
#include "app/state/app_state.h"

namespace vantora::app_main {

namespace {

// One per application, kept as its managed state: the dispatcher is bound to
// the handle and the state of the application it serves, made on its first
// call (the handle exists only once the application is built).
struct CommandHost {
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<framework::AppHandle> app;
  std::mutex m;
  std::unique_ptr<commands::WorkerPool> pool;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  // Set once the commands have been let finish at the end of the run.
  bool closed = false;
  ~CommandHost() {
    // Queued commands finish before the dispatcher and the state go.
    pool.reset();
    dispatcher.reset();
  }
};

// The text a call gets once the run is over.
constexpr std::string_view CLOSING_TEXT = "the program is closing";

commands::Dispatcher* dispatcher_for(const std::shared_ptr<framework::AppHandle>& app, bool& closed) {
  CommandHost* h = app ? app->state<CommandHost>() : nullptr;
  if (h == nullptr) return nullptr;
  std::lock_guard l(h->m);
  closed = h->closed;
  if (closed) return nullptr;
  if (!h->dispatcher) {
    h->app = app;
    h->pool = std::make_unique<commands::WorkerPool>(4, "commands");
    commands::Services services{h->app.get(), h->state.get()};
    h->dispatcher = std::make_unique<commands::Dispatcher>(services, *h->pool);
    // Pushed program audio goes to the room-sound player (dropped there
    // while none plays).
    commands::set_room_sound_sink(commands::room_sound_player_sink());
    commands::set_ndi_audio_sink(commands::ndi_output_audio_sink());
  }
  return h->dispatcher.get();
}

}  // namespace

void add_program_state(framework::Builder& builder) {
  auto st = std::make_shared<state::AppState>();
  builder.manage_erased(typeid(state::AppState), st);
  auto host = std::make_shared<CommandHost>();
  host->state = std::move(st);
  builder.manage_erased(typeid(CommandHost), std::move(host));
}

framework::InvokeHandler program_invoke_handler() {
  return [](framework::Invocation&& inv) {
    commands::Invocation call;
    call.request.command = inv.name;
    if (auto* raw = std::get_if<framework::Bytes>(&inv.payload)) {
      call.request.body = std::move(*raw);  // a picture's 3.7 MB is not copied again
    } else {
      call.request.body = std::move(std::get<framework::Json>(inv.payload));
    }
    for (auto& [name, value] : inv.headers) call.request.headers.add(name, value);
    call.request.window_label = inv.window_label;
    call.request.page_fills_window = inv.webview_label == inv.window_label;
    framework::Responder page = inv.responder;
    call.responder = commands::Responder([page](commands::Answer a) {
      page.reply(framework::Reply{a.ok, std::move(a.json), std::move(a.bytes)});
    });
    bool closed = false;
    commands::Dispatcher* dispatcher = dispatcher_for(inv.app, closed);
    if (closed) {
      call.responder.fail_text(CLOSING_TEXT);
      return true;
    }
    return dispatcher != nullptr && dispatcher->invoke_handler(std::move(call));
  };
}

void finish_program_commands(framework::AppHandle& app) {
  CommandHost* h = app.state<CommandHost>();
  if (h == nullptr) return;
  std::unique_ptr<commands::WorkerPool> pool;
  {
    std::lock_guard l(h->m);
    h->closed = true;
    pool = std::move(h->pool);
  }
  // A command waiting on a file dialog the operator left open would never
  // end: the loop that answers it has stopped.
  display::close_dialogs();
  // Joined outside the lock: a running command may still be dispatching
  // another, which is then told the program is closing.
  pool.reset();
}

}  // namespace vantora::app_main
