#pragma once
// The chosen microphone kept open between runs, through the sound server
// only (which lets other programs record from the same source), so that a
// Start hears from the moment it was pressed. A stream opened at the Start
// can take a second or two to deliver its first sound (a source the server
// had suspended, an output's monitor in the middle of playback), and what
// the preacher said meanwhile was lost, or the whole run heard it late.
// Between runs nothing is kept longer than STANDBY_KEEP_MS and nothing
// leaves the program: the audio is only held for a Start, whose run takes
// the stream over and hears from STANDBY_PREROLL_MS before the press (a
// Start pressed as the preacher begins still hears the first word).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/runtime.h"
#include "app/transcription/capture.h"

namespace vantora::state {
class AppState;
}

namespace vantora::transcription {

inline constexpr uint64_t STANDBY_KEEP_MS = 1000;
inline constexpr uint64_t STANDBY_PREROLL_MS = 800;
static_assert(STANDBY_PREROLL_MS <= STANDBY_KEEP_MS, "the moment before a press is among what is held");
inline constexpr int64_t STANDBY_LOOK_MS = 1000;

// One look: opens the chosen microphone when nothing listens and the sound
// server offers it, follows a change of microphone, and closes the standby
// while a run holds the microphone or the choice is not the sound server's.
void standby_look(state::AppState& state);
// The looks, once a second, for the life of the state.
base::Task<void> microphone_standby_task(state::AppState& state);

// An accepted Start: what the standby heard from STANDBY_PREROLL_MS before
// `pressed_ms` (the ports' process clock) on is kept for its run.
void standby_note_start(state::AppState& state, uint64_t pressed_ms);

// A run starting on `device_id` takes the standby's stream: what it heard
// from just before the Start was pressed goes through the run's callback first (made by
// `make_callback` from the stream's channels and rate), then the stream
// delivers to it directly. None when the standby is not open on that device.
using MakeCaptureCallback = std::function<std::shared_ptr<CaptureCallback>(unsigned channels, uint32_t device_rate)>;
std::optional<AdoptedStream> standby_take(state::AppState& state, const std::string& device_id,
                                          const MakeCaptureCallback& make_callback);

// Whether a standby stream is open now, and on which device.
std::optional<std::string> standby_device(state::AppState& state);

}  // namespace vantora::transcription
