#pragma once
// The operator window's events and the program's end: placement saves, the
// presentation editor's say over a quit, every other window going with the
// operator window, and the stops run at exit.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace vantora::state {
class AppState;
}

namespace vantora::app_main {

inline constexpr int RESTART_EXIT_CODE = 2147483647;

// Asked before a close of the operator window or an exit; true holds it back
// (the editor has been told a quit was requested). Until the presentation
// editor registers itself, nothing holds a quit back.
using QuitCheck = std::function<bool(framework::AppHandle& app)>;
void set_presentation_editor_quit_check(QuitCheck check);
bool on_presentation_editor_close_requested(framework::AppHandle& app);

void on_main_window_event(framework::AppHandle& app, const framework::WindowEvent& event);

struct ExitStop {
  std::string name;
  std::function<void()> run;
};
// The program's stops in their fixed order. The task runtime is shut down
// only when the exit ends the process: a driver or test that runs several
// applications in one process keeps it.
// With the program's state, a run still listening is stopped first.
std::vector<ExitStop> program_exit_stops(bool ends_process, state::AppState* state = nullptr);

// A run still listening ends as its Stop would, and the rest of what the
// preacher was saying is waited for (up to `limit`) until it is in the
// transcript history.
void stop_listening_at_exit(state::AppState& state, std::chrono::milliseconds limit);

// Exit requested and exit; `stops` run in order at exit, each whatever the
// previous one did.
void handle_run_event(framework::AppHandle& app, const framework::RunEvent& event,
                      const std::vector<ExitStop>& stops);

}  // namespace vantora::app_main
