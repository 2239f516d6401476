#pragma once
// Stopping a run: the engine's stop, the events that announce it, and the end
// of the run's history session and live mark.
#include <cstdint>
#include <string_view>

#include "app/shell/error.h"
#include "app/transcription/audio.h"

namespace vantora::state {
class AppState;
}

namespace vantora::transcription {

enum class StopReason { Requested, Silence, EndedOnItsOwn };
std::string_view stop_reason_log(StopReason reason);

// True when the run was stopped; false when `expected` is given and is no
// longer the engine's run, or when a run that ended on its own has a new
// Start on its way. An error only for a poisoned engine lock.
Result<bool> stop_transcription(state::AppState& state, const SharedVoiceActivity& expected, StopReason reason);

}  // namespace vantora::transcription
