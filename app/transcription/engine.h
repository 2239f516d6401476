#pragma once
// The transcription engine: the one record that says whether the program is
// listening, with which device and gain, and which capture thread and run
// task belong to the current run. It lives in the AppState behind its own
// lock ("transcription engine lock poisoned").
//
// A Start takes a token under the lock; a Stop marks a pending Start
// cancelled; only the Start whose token is still pending and not cancelled
// may start a run. Every start and stop raises the session counter, so the
// late work of an older run goes quiet.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/base/mutex.h"
#include "app/base/runtime.h"
#include "app/base/thread.h"
#include "app/shell/error.h"
#include "app/transcription/audio.h"
#include "app/transcription/services.h"

namespace vantora::state {
class AppState;
}

namespace vantora::transcription {

struct TranscriptionEngine {
  static constexpr const char* LOCK_NAME = "transcription engine";

  std::optional<int64_t> device_index;  // none: the default input device
  std::string status = "stopped";
  std::string audio_source = "microphone";
  uint64_t pending_start = 0;
  uint64_t start_counter = 0;
  bool start_cancelled = false;
  std::shared_ptr<CaptureGain> gain = std::make_shared<CaptureGain>();
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::optional<base::JoinHandle> capture_thread;
  std::shared_ptr<StopSignal> capture_stop;  // the current run's own stop
  std::optional<base::AbortHandle> run_task;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  SharedVoiceActivity voice_activity;
  uint64_t run_generation = 0;  // the session counter's value for the current run; 0: none

  TranscriptionEngine() = default;
  TranscriptionEngine(TranscriptionEngine&&) = default;
  // The state's end ends the current capture too.
  ~TranscriptionEngine();
};

using EngineGuard = base::Mutex<TranscriptionEngine>::Guard;

enum class StartOutcome { Started, NoInputDevice, Cancelled, Superseded, AlreadyRunning };
std::string_view start_outcome_name(StartOutcome o);

// The engine's guard, or "transcription engine lock poisoned".
Result<EngineGuard> lock_transcription_engine(state::AppState& state);

// The counter that tells current work from stale work (shared with live
// detection through the ports).
std::atomic<uint64_t>& session_generation(state::AppState& state);

// The sample rate of the chosen device's default input configuration; none
// when there is no such device or configuration.
std::optional<uint32_t> open_input_device(const Ports& p, std::optional<int64_t> device_index);

// The engine operations below are called with the engine lock held.
void set_capture_gain(TranscriptionEngine& engine, double volume_percent);

StartOutcome start_local_transcription(state::AppState& state, TranscriptionEngine& engine, const LocalParams& params,
                                       uint64_t token, const TranscriptionOptions& options);
StartOutcome start_cloud_transcription(state::AppState& state, TranscriptionEngine& engine,
                                       const SttCredential& credential, const TranscriptionOptions& options,
                                       uint64_t token, const std::optional<LocalParams>& fallback);
// Stops the current run and marks a pending Start cancelled; waits for
// nothing. Answers the session counter's value after its raise.
uint64_t stop_transcription_engine(state::AppState& state, TranscriptionEngine& engine, bool emit_stopped);

// `transcription_status` "error", then the `stt_status` of a missing device.
void report_engine_error(const Ports& p);

// The texts of these events.
inline constexpr const char* NO_INPUT_DEVICE = "No input device available";
inline constexpr const char* CONNECTING = "Connecting\u2026";
// The system refused the capture thread (out of threads or memory).
inline constexpr const char* CAPTURE_NOT_STARTED = "Listening could not start: the system refused to start the capture";

}  // namespace vantora::transcription
