#pragma once
// The download of the default model file: streamed into "<file>.part" in the
// models folder, resumed from what an earlier attempt left, reported as
// `local_stt_model_progress`, and moved into place only once its SHA-256
// digest is the one built into the program. One download at a time.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/transcription/local/backends.h"

namespace vantora::base {
class Clock;
}
namespace vantora::net {
class HttpClient;
}
namespace vantora::state {
struct AppState;
}

namespace vantora::transcription_local {

// 1 while a download runs (taken by one compare-and-swap).
extern std::atomic<uint8_t> MODEL_DOWNLOAD_ACTIVE;

inline constexpr const char* MODEL_PROGRESS_EVENT = "local_stt_model_progress";
inline constexpr const char* MODEL_DOWNLOAD_PATH = "/components/speech-en-1.bin";
// Where an address other than the built-in one is set (environment, then the
// data folder's .env), as for the cloud API's address.
inline constexpr const char* MODEL_URL_KEY = "VANTORA_MODEL_URL";

// Where the default model comes from and what it must hash to.
struct ModelSource {
  std::string base_url;  // the path is appended
  std::string sha256;    // 64 lower-case hex characters
};
// The built-in digest and address (both build settings), the address
// overridden by VANTORA_MODEL_URL when that is an acceptable address.
ModelSource model_download_source(state::AppState& app);
std::string built_in_model_sha256();
std::string built_in_model_url();
// A build without a real digest (all zeros) offers no download: nothing
// could be checked, so nothing is fetched.
bool model_download_configured(const ModelSource& source);
inline constexpr const char* NO_DOWNLOAD_HERE =
    "This copy of Vantora offers no model to download; the speech model that comes with Vantora is in use";

struct ModelProgress {
  uint64_t received = 0;
  uint64_t total = 0;
  bool done = false;
  std::optional<std::string> error;
  bool operator==(const ModelProgress&) const = default;
};
// {"received","total","done","error"} in that order.
std::string model_progress_json(const ModelProgress& p);
// Sends the event to every window through the transcription ports.
void emit_model_progress(state::AppState& app, uint64_t received, uint64_t total, bool done,
                         std::optional<std::string> error);

struct ModelDownloadDeps {
  std::shared_ptr<const net::HttpClient> http;    // unset: the process's shared client
  std::shared_ptr<const base::Clock> clock;       // unset: the system clock
  std::optional<ModelSource> source;              // unset: model_download_source
  std::function<void(const ModelProgress&)> emit;  // unset: emit_model_progress
  LogSink log;                                    // unset: the sidecar log
  // Called after each piece is on disk with the bytes in the partial file.
  std::function<void(uint64_t received)> on_written;
  // Set: the download stops where it is, keeps the partial file and sends no
  // last event (the program is quitting). Unset: APP_QUITTING.
  const std::atomic<bool>* cancel = nullptr;
};

// Blocking. Success, or the sentence for the user (also logged and sent as
// the last event's `error`, apart from the two refusals before the flag).
std::expected<void, std::string> download_local_model(state::AppState& app, bool sonel,
                                                      const ModelDownloadDeps& deps = {});

// "Sonel-2 cannot be downloaded yet: put sonel-2-q4_0x.gguf in the models folder"
std::string sonel_download_refusal();
inline constexpr const char* ALREADY_DOWNLOADING = "Already downloading";
inline constexpr const char* DOWNLOAD_CANCELLED = "quitting";

}  // namespace vantora::transcription_local
