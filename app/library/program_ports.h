#pragma once
// The library's ports as the running program gives them: the user database
// slot, the app data and Videos folders, the web views' asset scope, the
// desktop's trash and the system clock.
#include "app/library/asset_scope.h"
#include "app/library/library.h"

namespace vantora::framework {
class AppHandle;
}
namespace vantora::state {
class AppState;
}

namespace vantora::library {

// The asset scope of the application's web views; without an application
// (tests, the headless runner before it is built) nothing is allowed.
AssetScope app_asset_scope(framework::AppHandle* app);

Ports program_ports(framework::AppHandle* app, state::AppState& state);

}  // namespace vantora::library
