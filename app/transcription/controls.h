#pragma once
// The operator's audio controls outside the Start: the device choice, the
// capture volume and the two device lists, as the commands call them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/error.h"
#include "app/transcription/records.h"

namespace vantora::state {
class AppState;
}

namespace vantora::transcription {

// The engine takes the position as given (one that names no device means the
// default device) and the setting `mic_device_index` keeps it; a running
// capture keeps its device until the next Start. A setting that cannot be
// saved is passed over.
Result<void> audio_device_select(state::AppState& state, int64_t device_index);

// The capture gain from a volume in percent, at once for a running capture
// and the level monitor; nothing is saved.
Result<void> audio_volume_change(state::AppState& state, double volume_percent);

// Saves the speech mode for the next run's history session and shows the
// cloud status. Only a mode the program knows is saved; another word is
// refused and nothing changes.
Result<void> stt_mode_change(state::AppState& state, const std::string& mode);
inline constexpr std::string_view STT_MODES[] = {"enhanced", "offline"};

// "offline" chooses this computer ("local-parakeet"), any other word the
// cloud; every mode but "online" loads the on-device model ahead of time.
Result<void> local_stt_set_mode(state::AppState& state, const std::string& mode);

// The engine's audio source and the setting `audio_source`; only a source
// the capture knows is taken.
Result<void> audio_source_change(state::AppState& state, const std::string& source);
inline constexpr std::string_view AUDIO_SOURCES[] = {"microphone"};

// Pause: the run keeps its connection and its level meter but sends and
// keeps no audio, and related verses apply nothing. Resume undoes both.
// The capture and the silence measure go on either way.
Result<void> transcription_pause(state::AppState& state);
Result<void> transcription_resume(state::AppState& state);

// The models folder, made when missing; "No folder to keep it in" without
// a data folder.
Result<std::string> local_stt_models_folder(state::AppState& state);
inline constexpr const char* NO_MODELS_FOLDER = "No folder to keep it in";

std::vector<AudioDevice> audio_devices_list(state::AppState& state);
std::vector<InputDeviceChannels> input_channel_list(state::AppState& state);

}  // namespace vantora::transcription
