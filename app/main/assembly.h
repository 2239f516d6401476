#pragma once
// Assembly and run: the builder gets the plugins, the one shared state, the
// custom schemes, the set-up hook and the handlers; the context is built on
// its own thread; then the event loop runs until the program ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace vantora::state {
class AppState;
}

namespace vantora::app_main {

class AfterWindow;

struct RunOptions {
  std::vector<std::string> argv;
  // Where the per-user files live; the default folder when unset.
  std::optional<std::filesystem::path> app_data_dir;
  // The operator window is opened by the set-up hook (off for script drivers
  // that open their own).
  bool open_main_window = true;
  // The program's own run turns these on; script drivers and tests leave
  // them off: the crash hook and the start-up threads (a detached thread
  // would outlive a test's state), and diagnostic lines announced to the
  // pages as `diag_log` (a driver prints every event it sees).
  bool start_workers = false;
  bool announce_diag_lines = false;
  // The service and broadcast day logs in "<app data>/logs" (the program's
  // own run has them with its workers; a script driver that is one run of
  // the program turns them on alone). Once per process.
  bool start_day_logs = false;
  // Runs once the services are installed, before any page loads: test
  // programs point them at stand-in peers here. The program leaves it unset.
  std::function<void(state::AppState&)> adjust_services = {};
  // Runs on the context once it is built: test programs point the updater
  // at a stand-in update server here. The program leaves it unset.
  std::function<void(framework::Context&)> adjust_context = {};
  // Holds the start-up work that waits for the operator window (see
  // AfterWindow); a fresh one when unset. Tests give theirs to watch it.
  std::shared_ptr<AfterWindow> after_window = {};
};

inline constexpr int STARTUP_FAILURE_CODE = 101;
inline constexpr size_t CONTEXT_THREAD_STACK_BYTES = 8u << 20;

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
std::optional<std::filesystem::path> default_app_data_dir();

// Registrations in their fixed order; nothing runs yet.
framework::Builder assemble(const RunOptions& options);

// The context, built on the context-creation thread and joined at once;
// nothing when that thread could not start or panicked (the reason is on
// standard error).
std::optional<framework::Context> build_context_on_own_thread();
// The same with another maker (tests of a failing build).
std::optional<framework::Context> build_context_on_own_thread(
    const std::function<framework::Context()>& make);

// The run-event handler handed to the loop.
void on_run_event(framework::AppHandle& app, const framework::RunEvent& event);

// Builds the application on `backend` and runs it; the process's exit code.
int run_with_backend(const RunOptions& options, std::unique_ptr<framework::Backend> backend);

// The desktop program on GTK/WebKitGTK.
int run(const RunOptions& options);

}  // namespace vantora::app_main
