#pragma once
// The on-device session driver: one run from the capture channel to its end.
// It refuses a model that closed the program before and, for a model that
// only a card runs fast enough (neither the shipped pocketsphinx model nor a
// whisper file), a start without a usable card; it loads the model under the
// loading watchdog, opens an engine session and runs the listening loop
// until the run stops, fails or hands over to the cloud. Also the cloud-fallback credential of a live run that
// falls too far behind.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/transcription/audio.h"
#include "app/transcription/local/backends.h"
#include "app/transcription/local/crash_guard.h"
#include "app/transcription/local/listen.h"
#include "app/transcription/local/stream.h"
#include "app/transcription/services.h"

namespace vantora::state {
class AppState;
}

namespace vantora::transcription_local {

// A hand-over start's audio: the blocks the cloud session had not finished
// with, oldest first, and the instant (the ports' monotonic ms) the newest
// of them arrived.
struct BufferedAudio {
  std::vector<transcription::AudioChunk> blocks;
  int64_t instant_ms = 0;
};

// What a run may have done differently; tests put their own.
struct SessionHooks {
  // Whether the card is in use in this run; unset: the once-per-process trial.
  std::function<bool(state::AppState&)> card_verdict;
  // Starts the credential fetch of a live run that falls behind; unset:
  // fetch_fallback_credential on the runtime.
  std::function<void(std::shared_ptr<HandoverSlot>, uint64_t generation)> fetch_credential;
  // Opens each stream of a model that streams; unset: open_local_stream.
  StreamOpener open_stream;
  LoopClock clock = real_loop_clock();
  LogSink log = sidecar_log();
};

struct LocalRunRequest {
  state::AppState* app = nullptr;
  std::filesystem::path model_path;
  std::unique_ptr<transcription::AudioReceiver> audio;
  std::optional<BufferedAudio> buffered;  // hand-over starts only
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> running;
  uint32_t capture_rate = 16000;
  uint64_t generation = 0;
  LocalSttLatency latency = LocalSttLatency::Balanced;
  AbortToken abort_token;  // made by the caller when unset
  SessionHooks hooks;
};

struct LocalRunOutcome {
  enum class Kind { Done, HandOver, Failed } kind = Kind::Done;
  std::optional<transcription::SttCredential> credential;  // HandOver
  std::unique_ptr<transcription::AudioReceiver> audio;      // HandOver and Failed
  int64_t lag_ms = -1;                                       // HandOver
  std::string message;                                       // Failed
};

// Blocking; run on a thread of the blocking pool. However it ends, the run's
// abort token is set and its engine use is given back.
LocalRunOutcome run_local_session(LocalRunRequest request);

// Logs the message; while `generation` is current also clears running and
// tells the windows that transcription stopped with the message.
void report_local_stt_failure(state::AppState& app, const std::shared_ptr<std::atomic<bool>>& running,
                              uint64_t generation, const std::string& message);
// Shows the struggle advice once after a run that fell behind.
void emit_struggle_advice(state::AppState& app);
bool read_local_stt_testing(state::AppState& app);
// The loading watchdog's per-second action: false once the run is not the
// current session any more.
bool getting_ready_notice(state::AppState& app, uint64_t generation, bool quiet, uint32_t seconds);
std::string getting_ready_text(uint32_t seconds);
// `stt_status` {mode, "local", message} without a source.
void emit_local_stt_status(state::AppState& app, const std::string& mode, const std::string& message);

// The credential a live run hands over with: asks the cloud service and puts
// the answer in the slot while `generation` is current; a failure is logged
// only. Blocking (the cloud client blocks); `fetch` stands in for the cloud
// service in tests.
using CredentialFetch =
    std::function<std::expected<transcription::SttCredential, transcription::CredentialFailureKind>()>;
void fetch_fallback_credential(state::AppState& app, const std::shared_ptr<HandoverSlot>& slot, uint64_t generation,
                               const CredentialFetch& fetch = {}, const LogSink& log = sidecar_log());
// The cloud service's speech credential for this state (no renew, no avoid).
std::expected<transcription::SttCredential, transcription::CredentialFailureKind> cloud_fallback_credential(
    state::AppState& app);

inline constexpr const char* GETTING_READY = "Getting ready to transcribe\u2026";
inline constexpr const char* LISTENING_HERE = "Listening: on this computer";
inline constexpr const char* TRANSCRIBING_HERE = "Transcribing on this computer";
inline constexpr const char* COULD_NOT_START = "Transcribing on this computer could not start";
inline constexpr const char* CARD_NOT_IN_USE =
    "Transcribing on this computer is not available right now: its graphics card is not in use";
inline constexpr const char* NO_CARD_TO_USE =
    "Transcribing on this computer is not available right now: it has no graphics card to use";
inline constexpr const char* STRUGGLE_ADVICE =
    "This computer struggled to keep up. Restarting it before the next service may help";

}  // namespace vantora::transcription_local
