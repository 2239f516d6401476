#pragma once
// The operator's Start: refuses a second Start, readies live detection,
// stops the level monitor, chooses between this computer and the cloud
// (asking the cloud service for a speech credential, and falling back to
// this computer when the service cannot be reached and the computer is
// ready), starts the run on the engine and, once it is live, opens its
// history session. Outcomes reach the windows as `transcription_status` and
// `stt_status`, never as the command's answer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/records.h"
#include "app/shell/error.h"
#include "app/transcription/engine.h"
#include "app/transcription/services.h"

namespace vantora::state {
class AppState;
}

namespace vantora::transcription {

// Answers null for every outcome it reports through events; an error only
// for a poisoned engine lock.
Result<void> start_transcription(state::AppState& state);

// The last step of every Start. `why_here`: why a cloud Start listens on
// this computer instead, told to the operator as advice when the run starts.
Result<void> start_capture_and_engine(state::AppState& state, const StartMode& mode, uint64_t token,
                                      const char* why_here = nullptr);

// What the Start does once the engine has started a run: opens the run's
// history session and marks the service live, but only while that run is
// still the engine's current one. A Stop that came in between leaves neither
// the mark nor a session of the gone run behind.
void note_run_started(state::AppState& state, uint64_t run_generation, const std::optional<std::string>& stt_mode);
// A Start that found no input device ends the history session still open,
// unless it belongs to a run newer than `before_generation`.
void note_no_input_device(state::AppState& state, uint64_t before_generation);
// The stop's half of the same bookkeeping: ends the history session and
// clears the live mark, unless they belong to a run started after the stop
// (whose session counter value is above `stop_generation`). True when it did.
bool note_run_stopped(state::AppState& state, uint64_t stop_generation);

// The saved settings; none when there is no data folder or they do not read.
std::optional<settings::AppSettings> load_saved_settings(state::AppState& state);

// "accurate" 0, "steady" 2, "fast" 3, any other word 1 (exact comparison).
uint8_t latency_preset(std::string_view word);

// The on-device checks the Start uses.
inline constexpr const char* STANDARD_MODEL_FILE = "speech-en-1.bin";
inline constexpr const char* LARGER_MODEL_FILE = "sonel-2-q4_0x.gguf";
inline constexpr uintmax_t MODEL_FILE_MIN_BYTES = 100'000'000;
// <data folder>/models; none without a data folder.
std::optional<std::filesystem::path> models_folder(state::AppState& state);
// The model file by the ports' present rule; without one, when it is a
// regular file larger than 100,000,000 bytes.
std::optional<std::filesystem::path> present_model_file(state::AppState& state, bool larger);
// The settings hold `stt_provider` "local-parakeet".
bool local_provider_chosen(state::AppState& state);
// The settings record a tested engine version and the chosen model is present.
bool local_stt_tested_here(state::AppState& state);
// The on-device parameters a cloud run may fall back to, or none.
std::optional<LocalParams> on_device_fallback(state::AppState& state);
// Where a cloud Start with no account listens instead: the tested fallback,
// else the chosen model present here even before its speed test has
// passed, unless the test refused this computer.
std::optional<LocalParams> on_device_without_account(state::AppState& state);

// Texts of the Start.
inline constexpr const char* START_REQUESTED = "Start requested";
inline constexpr const char* START_IGNORED = "Start ignored: already listening, or another Start is on its way";
inline constexpr const char* NOT_SHOWN = "(that Start had been stopped or taken over: not shown)";
inline constexpr const char* ON_DEVICE_MISSING_LOG =
    "On-device transcription is chosen but its components are not on this computer";
inline constexpr const char* ON_DEVICE_MISSING_SHOWN =
    "Offline transcription is not set up on this computer yet. Finish setting up in Settings, Listening";
inline constexpr const char* ON_BATTERY = "This computer is on battery. Plug it in for the service";
inline constexpr const char* NO_ACCOUNT_HERE = "No account: listening on this computer";
inline constexpr const char* SERVER_SILENT_HERE = "The Vantora server does not answer: listening on this computer";
inline constexpr const char* SUPPORT_ADDRESS = "support@vantora.app";

// The log line and the shown text of a credential failure without a message.
std::string credential_failure_log(CredentialFailureKind kind);
std::string credential_failure_shown(CredentialFailureKind kind);

}  // namespace vantora::transcription
