#pragma once
// The operator's audio controls outside the Start: the device choice, the
// capture volume and the two device lists, as the commands call them.
#include <cstdint>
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

std::vector<AudioDevice> audio_devices_list(state::AppState& state);
std::vector<InputDeviceChannels> input_channel_list(state::AppState& state);

}  // namespace vantora::transcription
