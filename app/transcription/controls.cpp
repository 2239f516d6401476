/*
 * Carries out the operator's audio choices by changing the engine under its lock, the saved
 * settings, or both. Where a choice touches both, the engine comes first and its lock is released
 * before the settings are written, so a lock that cannot be taken leaves the stored choice as it
 * was. save_quietly drops a failed write, while save_or_fail hands it back to the caller.
 */
#include "app/transcription/controls.h"

#include "app/settings/update.h"
#include "app/state/app_state.h"
#include "app/transcription/devices.h"
#include "app/transcription/engine.h"
#include "app/transcription/start.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace vantora::transcription {

Result<void> audio_device_select(state::AppState& state, int64_t device_index) {
  {
    auto engine = TRY(lock_transcription_engine(state));
    engine->device_index = device_index;
  }
  // The stable name beside the position: the position alone moves when a
  // device is plugged in ahead of it.
  auto id = device_id_at(*ports(state).audio_host, device_index);
  // The id is written even when there is none. With position -1, device_id_at finds nothing and
  // null is stored; an older id left in place would make chosen_device_index go on finding the
  // earlier device.
  if (auto path = state::settings_path(state))
    (void)settings::update_settings(*path, Json{{"mic_device_index", device_index},
                                                {"mic_device_id", id ? Json(*id) : Json(nullptr)}});
  return {};
}

Result<void> audio_volume_change(state::AppState& state, double volume_percent) {
  auto engine = TRY(lock_transcription_engine(state));
  set_capture_gain(*engine, volume_percent);
  return {};
}

namespace {

template <size_t N>
bool known(const std::string_view (&words)[N], std::string_view word) {
  // The match is exact and case-sensitive: "offline" is known, "Offline" is not.
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

template <size_t N>
std::string word_list(const std::string_view (&words)[N]) {
  std::string out;
  for (size_t i = 0; i < N; ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", words[i]);
  return out;
}

// One settings change that may be lost without harm.
void save_quietly(state::AppState& state, Json update) {
  if (auto path = state::settings_path(state)) (void)settings::update_settings(*path, std::move(update));
}

// For a choice whose saving is the point of the call: a missing settings path or a failed write
// ends the caller through TRY.
Result<void> save_or_fail(state::AppState& state, Json update) {
  auto path = TRY(state::settings_path(state));
  TRY(settings::update_settings(path, std::move(update)));
  return {};
}

Result<void> set_paused(state::AppState& state, bool paused) {
  {
    // Taken before either flag changes, so a failed lock leaves both the capture and the related
    // verses as they were.
    auto engine = TRY(lock_transcription_engine(state));
    engine->paused->store(paused);
  }
  state.related_paused_by_run.store(paused);
  return {};
}

}  // namespace

Result<void> stt_mode_change(state::AppState& state, const std::string& mode) {
  if (!known(STT_MODES, mode))
    return fail(AppError::invalid_input(
        fmt::format("unknown speech mode \"{}\": expected one of {}", mode, word_list(STT_MODES))));
  save_quietly(state, Json{{"stt_mode", mode}});
  emit_stt_status(ports(state), {"enhanced", "cloud", "Cloud transcription", std::string("manual")});
  return {};
}

Result<void> local_stt_set_mode(state::AppState& state, const std::string& mode) {
  // Saved before the preload, so a failed save loads no model. The word is not checked against a
  // list: "auto" would store "deepgram-ws" and still go on to the preload.
  TRY(save_or_fail(state, Json{{"stt_provider", mode == "offline" ? "local-parakeet" : "deepgram-ws"}}));
  if (mode == "online") return {};
  if (auto engine = ports(state).on_device) engine->preload_local_model();
  return {};
}

Result<void> audio_source_change(state::AppState& state, const std::string& source) {
  if (!known(AUDIO_SOURCES, source))
    return fail(AppError::invalid_input(
        fmt::format("unknown audio source \"{}\": expected one of {}", source, word_list(AUDIO_SOURCES))));
  {
    auto engine = TRY(lock_transcription_engine(state));
    engine->audio_source = source;
  }
  save_quietly(state, Json{{"audio_source", source}});
  return {};
}

Result<void> transcription_pause(state::AppState& state) { return set_paused(state, true); }
Result<void> transcription_resume(state::AppState& state) { return set_paused(state, false); }


Result<std::string> local_stt_models_folder(state::AppState& state) {
  auto folder = models_folder(state);
  if (!folder) return fail(AppError::msg(NO_MODELS_FOLDER));
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  // An error from create_directories does not settle it: a folder that is there all the same is
  // accepted.
  if (ec && !std::filesystem::is_directory(*folder)) return fail(AppError::msg(NO_MODELS_FOLDER));
  return folder->string();
}

std::vector<AudioDevice> audio_devices_list(state::AppState& state) {
  return audio_devices_list(*ports(state).audio_host);
}

std::vector<InputDeviceChannels> input_channel_list(state::AppState& state) {
  return input_channel_list(*ports(state).audio_host);
}

}  // namespace vantora::transcription
