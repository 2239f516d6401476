#pragma once
// Turning a model file into a loaded model: the one load path (back-ends
// registered once, device chosen, crash guard moved along), the text of what
// a model runs on, the warm-up work, the loading watchdog and the preload
// ahead of Start.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/transcription/local/backends.h"
#include "app/transcription/local/crash_guard.h"
#include "app/transcription/local/engine_api.h"

namespace vantora::state {
struct AppState;
}

namespace vantora::transcription_local {

// A preload or a speed test is loading the model.
extern std::atomic<bool> MODEL_LOAD_BUSY;
// Bit 1: the default model, bit 2: the Sonel model, tried ahead of Start.
extern std::atomic<uint8_t> PRELOADED_MODELS;
// A new default model file is in place: the next preload reads it.
void forget_preloaded_model();

// The dedicated "vulkan" card with the most memory (the later one among
// equals); none when the card is not allowed or there is none.
std::optional<ComputeDevice> choose_compute_device(const std::vector<ComputeDevice>& devices, bool card_allowed);

EngineResult<std::shared_ptr<Model>> load_local_model(const std::filesystem::path& path, CrashGuard* guard,
                                                      LoadStage& stage, bool card_allowed,
                                                      const LogSink& log = sidecar_log());
std::string describe_local_backend(const Model& model);
// The device a model was loaded on: its description (its name when that is
// empty) and its first memory figure in bytes; none without device information.
struct ModelDevice {
  std::string label;
  uint64_t memory = 0;
};
std::optional<ModelDevice> model_device(const Model& model);

// An abort token installed on a session and registered for the exit step;
// set when this goes, so the next registration drops it.
class SessionAbort {
 public:
  explicit SessionAbort(Session& session);
  ~SessionAbort() { token_->store(true); }
  SessionAbort(const SessionAbort&) = delete;
  SessionAbort& operator=(const SessionAbort&) = delete;
  void set() { token_->store(true); }

 private:
  AbortToken token_ = make_abort_token();
};
// Opens a session and, for a streaming model, feeds it two seconds of silence.
EngineResult<void> first_local_work(const std::shared_ptr<Model>& model);

// The watchdog of a slow engine start: warns at 15, 30, 60 and 120 s, calls
// `every_second` (until it answers false) and hands a start stalled for
// 120 s to `on_stall`. Seconds are counted in polls of 200 ms.
struct WatchdogActions {
  std::function<bool(uint32_t seconds)> every_second;
  std::function<void(const std::string& stage)> on_stall;
  // One poll's wait; tests count polls instead of waiting.
  std::function<void()> poll_wait;
};
class LoadingWatchdog {
 public:
  LoadingWatchdog(LoadStage& stage, WatchdogActions actions, LogSink log = sidecar_log());
  ~LoadingWatchdog() { stop(); }
  // Sets the done flag and joins the thread.
  void stop();
  // Sets the done flag only: the thread ends at its next poll.
  void request_stop() { done_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> done_;
  std::thread thread_;
};

// Loads and warms the chosen model ahead of Start on a thread of its own,
// when nothing else uses the engine and the model has not been tried yet.
void preload_local_model(state::AppState& app);
// The same with the thread's start given (tests): it runs the job or throws
// std::system_error when no thread can be had.
void preload_local_model(state::AppState& app, const std::function<void(std::function<void()>)>& start_thread);
// Whether a transcription has started in this program run; set by the
// assembly (on-device and cloud runs alike).
extern std::atomic<int64_t> LIVE_RUN_STARTED_MS;

// "<s>" with one digit after the point.
std::string seconds_text(double seconds);

}  // namespace vantora::transcription_local
