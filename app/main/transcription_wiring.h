#pragma once
// Connects transcription to the running program: its events go to every
// window, a new session readies live detection first, and the session
// counter is the one live detection checks its items against.
#include "framework/app.h"

namespace vantora::state {
class AppState;
}

namespace vantora::app_main {

void install_transcription(framework::AppHandle app, state::AppState& state);

}  // namespace vantora::app_main
