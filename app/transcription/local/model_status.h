#pragma once
// What the operator and the program's start see of the on-device model: the
// start-up step (the take-over of a model kept under its earlier name, and
// the report of a crash the engine caused last time), the model status
// answered to the front end, and the two recovery commands.
#include <optional>
#include <string>

#include "app/records/json.h"
#include "app/transcription/local/backends.h"

namespace vantora::state {
struct AppState;
}

namespace vantora::transcription_local {

inline constexpr const char* EARLIER_MODEL_FILE = "parakeet-unified-en-0.6b-Q8_0.gguf";

struct StartupDeps {
  std::optional<std::string> expected_sha256;  // unset: the built-in digest
  LogSink log;                                 // unset: the sidecar log
};

// Once, on the main thread, before the model preload. Never fails and shows
// nothing: its traces are file changes, warnings and the ".gpu-off" marker.
void init_local_stt_at_startup(state::AppState& app, const StartupDeps& deps = {});

// `LocalModelStatus`: model, present, downloadable, folder, file, source,
// path, bytes, downloadBytes, downloading, crashedWhile, unsupported, gpu,
// and which engine listens and why: engine, engineModel, engineLabel,
// engineReason, offer (null or {model, label, bytes, text}).
records::OrderedJson local_stt_status(state::AppState& app);

// Which engine listens on this computer now, and why, in the operator's words.
struct EngineChoice {
  std::string engine;  // "whisper" or "pocketsphinx"
  std::string model;   // "whisper-base.en"; empty for pocketsphinx
  std::string label;   // "Whisper base (English)", "the built-in engine"
  std::string reason;  // one sentence
  bool operator==(const EngineChoice&) const = default;
};
EngineChoice listening_engine(state::AppState& app);

inline constexpr const char* BUILT_IN_ENGINE_LABEL = "the built-in engine";
inline constexpr const char* REASON_WHISPER_LISTENS =
    "The better speech model is in place and keeps up with live speech on this computer.";
inline constexpr const char* REASON_NOT_DOWNLOADED = "The better speech model has not been downloaded yet.";
inline constexpr const char* REASON_TOO_SLOW =
    "This computer was too slow for the better speech model, so the built-in engine listens.";
inline constexpr const char* REASON_UNLOADABLE =
    "The better speech model could not be loaded, so the built-in engine listens.";
inline constexpr const char* REASON_UNTESTED =
    "The better speech model has not yet been tested on this computer, so the built-in engine listens until it is.";
inline constexpr const char* REASON_CLOSED_APP =
    "The better speech model closed Vantora last time, so the built-in engine listens until you choose Try again.";

// Lifts the crash note of the chosen model and loads it again.
void local_stt_try_again(state::AppState& app, const LogSink& log = sidecar_log());
// Turns the graphics card back on, then tries again.
void local_stt_mend(state::AppState& app);

}  // namespace vantora::transcription_local
