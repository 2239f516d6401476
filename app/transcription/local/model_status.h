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
// path, bytes, downloadBytes, downloading, crashedWhile, unsupported, gpu.
records::OrderedJson local_stt_status(state::AppState& app);

// Lifts the crash note of the chosen model and loads it again.
void local_stt_try_again(state::AppState& app, const LogSink& log = sidecar_log());
// Turns the graphics card back on, then tries again.
void local_stt_mend(state::AppState& app);

}  // namespace vantora::transcription_local
