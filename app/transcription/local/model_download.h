#pragma once
// The download of the default speech model. From the Hugging Face hub: the
// offered model's checkpoint files at their pinned revision, each streamed
// into the partial folder "speech-en-1.download/" in the models folder,
// resumed from what an earlier attempt left and checked against its SHA-256
// before anything uses it, then converted into "speech-en-1.bin" (written
// under a temporary name and renamed once whole). From another address
// (VANTORA_MODEL_URL): the single ready file, as before. Progress goes out as
// `local_stt_model_progress`; one download at a time.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/transcription/local/backends.h"
#include "app/transcription/local/model_catalogue.h"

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
// Raised by the operator's Cancel; the running download stops at its next
// piece and keeps what came. Cleared when a download starts.
extern std::atomic<bool> MODEL_DOWNLOAD_STOP;
// Asks a running download to stop; nothing when none runs.
void cancel_model_download();

inline constexpr const char* MODEL_PROGRESS_EVENT = "local_stt_model_progress";
inline constexpr const char* MODEL_DOWNLOAD_PATH = "/components/speech-en-1.bin";
// Another address for the ready file (environment, then the data folder's
// .env), as for the cloud API's address.
inline constexpr const char* MODEL_URL_KEY = "VANTORA_MODEL_URL";
// The hub's address, when not the built-in one (tests, a mirror).
inline constexpr const char* MODEL_HUB_URL_KEY = "VANTORA_MODEL_HUB_URL";
inline constexpr const char* PARTIAL_FOLDER = "speech-en-1.download";

// The single ready file at another address and what it must hash to.
struct ModelSource {
  std::string base_url;  // the path is appended
  std::string sha256;    // 64 lower-case hex characters
};
// Set only when VANTORA_MODEL_URL names an acceptable address; the digest
// is the build setting VANTORA_MODEL_SHA256.
std::optional<ModelSource> model_download_source(state::AppState& app);
std::string built_in_model_sha256();
// The hub: the build setting VANTORA_MODEL_HUB_URL, or the run-time one.
std::string model_hub_url(state::AppState& app);
std::string built_in_hub_url();
// A ready file of a build without a real digest (all zeros) is not fetched:
// nothing could be checked.
bool model_download_configured(const ModelSource& source);
// Says what is missing (the check), not only that nothing came.
inline constexpr const char* NO_DOWNLOAD_HERE =
    "This copy of Vantora offers no model to download: it was built without the check a downloaded model must "
    "pass. The speech model that comes with Vantora is in use";

struct ModelProgress {
  uint64_t received = 0;
  uint64_t total = 0;
  bool done = false;
  std::optional<std::string> error;
  std::string stage = "downloading";  // "downloading", "converting", "testing"
  bool operator==(const ModelProgress&) const = default;
};
// {"received","total","done","error","stage"} in that order.
std::string model_progress_json(const ModelProgress& p);
// Sends the event to every window through the transcription ports.
void emit_model_progress(state::AppState& app, const ModelProgress& p);

// The conversion of a checkpoint folder into a ggml file, which stops when
// `cancelled` answers true; an error text for the log when it could not.
using ConvertModel = std::function<std::expected<void, std::string>(
    const std::filesystem::path& checkpoint, const std::filesystem::path& dest, int quant,
    const std::function<bool()>& cancelled)>;

struct ModelDownloadDeps {
  std::shared_ptr<const net::HttpClient> http;    // unset: the process's shared client
  std::shared_ptr<const base::Clock> clock;       // unset: the system clock
  // The ready file at another address; unset: model_download_source.
  std::optional<ModelSource> source;
  std::optional<std::string> hub_url;             // unset: model_hub_url
  const CatalogueModel* model = nullptr;          // unset: the model on offer
  ConvertModel convert;                           // unset: the engine's converter
  std::function<void(const ModelProgress&)> emit;  // unset: emit_model_progress
  LogSink log;                                    // unset: the sidecar log
  // Called after each piece is on disk with the bytes in that file's
  // partial copy.
  std::function<void(uint64_t received)> on_written;
  // Set: the download stops where it is, keeps the partial files and sends
  // no last event (the program is quitting). Unset: APP_QUITTING.
  const std::atomic<bool>* cancel = nullptr;
  // Set: the operator's Cancel. Unset: MODEL_DOWNLOAD_STOP.
  std::atomic<bool>* stop = nullptr;
  // A speed test follows a success: its last event is left to
  // finish_model_progress, and the download's own last one says "testing".
  bool test_follows = false;
};

// Blocking. Success, or the sentence for the user (also logged and sent as
// the last event's `error`, apart from the refusals before the flag).
std::expected<void, std::string> download_local_model(state::AppState& app, bool sonel,
                                                      const ModelDownloadDeps& deps = {});
// The last event after the speed test that followed a download.
void finish_model_progress(state::AppState& app, const std::optional<std::string>& error);

// A model file from a folder the operator chose: a ggml whisper file, or
// the "model.safetensors" of a checkpoint with its other three files beside
// it (converted here). Checked (whole, and the engine loads it), copied or
// converted into the models folder under a temporary name and renamed over
// "speech-en-1.bin" once whole; the old file stays until then. Blocking;
// the sentence for the user when it could not be.
struct UseModelFileDeps {
  ConvertModel convert;  // unset: the engine's converter
  // Whether the engine loads the file; unset: the engine on the processor.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> loads;
  std::function<void(const ModelProgress&)> emit;  // unset: emit_model_progress
  LogSink log;                                    // unset: the sidecar log
};
std::expected<void, std::string> use_model_file(state::AppState& app, const std::string& chosen,
                                                const UseModelFileDeps& deps = {});
inline constexpr const char* NOT_A_MODEL_FILE =
    "That file is not a Whisper speech model Vantora can use. Choose a ggml file such as ggml-base.en.bin, or the "
    "model.safetensors of a Whisper model with its other files beside it.";
inline constexpr const char* MODEL_FILE_NOT_WHOLE =
    "That speech model file is not whole. Copy it again, then choose it once more.";
inline constexpr const char* MODEL_FILE_UNLOADABLE =
    "Vantora could not load that speech model, so the speech model in use stays.";

// "Sonel-2 cannot be downloaded yet: put sonel-2-q4_0x.gguf in the models folder"
std::string sonel_download_refusal();
inline constexpr const char* ALREADY_DOWNLOADING = "Already downloading";
inline constexpr const char* DOWNLOAD_CANCELLED = "quitting";
inline constexpr const char* DOWNLOAD_STOPPED =
    "The download was stopped. Download again to go on from where it stopped";
inline constexpr const char* NOTHING_TO_OFFER =
    "There is no other speech model to download for this computer; the one in place stays in use";

// The partial folder of one model at one revision.
std::filesystem::path partial_folder_of(const std::filesystem::path& models, const CatalogueModel& m);

}  // namespace vantora::transcription_local
