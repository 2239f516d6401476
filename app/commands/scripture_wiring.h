#pragma once
// Connects live scripture detection to the running application: its events
// go to every window, it reads and shows the verse through the display, the
// display's manual actions reach it and imported Bibles rebuild its spoken
// translation matchers. The assembly calls it once the handle exists.
#include "framework/app.h"

namespace vantora::state {
class AppState;
}

namespace vantora::commands {

void install_live_detection(framework::AppHandle app, state::AppState& state);

}  // namespace vantora::commands
