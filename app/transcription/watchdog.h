#pragma once
// The silence watchdog of a run: after five minutes without voice it tells
// the windows that transcription stops in 60 s, cancels that when voice
// comes back or the operator keeps listening, and stops the run when the
// 60 s are over. It also closes a run whose session gave up on its own.
#include <cstdint>

#include "app/base/runtime.h"
#include "app/shell/error.h"
#include "app/transcription/audio.h"

namespace vantora::state {
class AppState;
}

namespace vantora::transcription {

inline constexpr uint64_t SILENCE_NOTICE_AFTER_MS = 300'000;
inline constexpr uint64_t SILENCE_STOP_AFTER_NOTICE_MS = 60'000;

enum class WatchTurn { GoOn, End };

// One look, as the task makes it each second: `watch_generation` is the
// value the run was given; any later Start or Stop moves it on and the
// watchdog ends.
WatchTurn silence_watchdog_turn(state::AppState& state, const SharedVoiceActivity& voice, uint64_t watch_generation);

// The task: one look a second until a look ends it.
base::Task<void> silence_watchdog(state::AppState& state, SharedVoiceActivity voice, uint64_t watch_generation);

// The operator's "keep listening": the silence measure starts again now and
// the notice is gone. An error only for a poisoned engine lock.
Result<void> transcription_keep_listening(state::AppState& state);

}  // namespace vantora::transcription
