#include "app/transcription/controls.h"

#include "app/settings/update.h"
#include "app/state/app_state.h"
#include "app/transcription/devices.h"
#include "app/transcription/engine.h"

namespace vantora::transcription {

Result<void> audio_device_select(state::AppState& state, int64_t device_index) {
  {
    auto engine = TRY(lock_transcription_engine(state));
    engine->device_index = device_index;
  }
  if (auto path = state::settings_path(state)) (void)settings::update_settings(*path, Json{{"mic_device_index", device_index}});
  return {};
}

Result<void> audio_volume_change(state::AppState& state, double volume_percent) {
  auto engine = TRY(lock_transcription_engine(state));
  set_capture_gain(*engine, volume_percent);
  return {};
}

std::vector<AudioDevice> audio_devices_list(state::AppState& state) {
  return audio_devices_list(*ports(state).audio_host);
}

std::vector<InputDeviceChannels> input_channel_list(state::AppState& state) {
  return input_channel_list(*ports(state).audio_host);
}

}  // namespace vantora::transcription
