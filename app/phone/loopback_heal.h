#pragma once
// An Android phone reached through a loopback address depends on an adb
// forward of that port; before each session we make it again. The outcome
// is only logged, once per change of state across all sessions.
#include <cstdint>

#include "app/base/runtime.h"

namespace vantora::phone {

base::Task<void> heal_loopback_forward(base::Runtime& rt, uint16_t port);

// Forgets what the self-heal reported (tests).
void reset_loopback_heal_reports();

}  // namespace vantora::phone
