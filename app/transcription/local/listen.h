#pragma once
// The listening loop: capture audio converted to 16 kHz, metered, fed to one
// recognition stream per utterance; running text published as interim items
// and finished sentences as finals; the lag behind the microphone watched,
// with a warning, the larger step, a request to hand over to the cloud, or
// dropping queued audio when this computer cannot keep up.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/mutex.h"
#include "app/transcription/audio.h"
#include "app/transcription/local/crash_guard.h"
#include "app/transcription/local/segmenter.h"
#include "app/transcription/local/stream.h"
#include "app/transcription/services.h"

namespace vantora::transcription_local {

extern std::atomic<int64_t> LOCAL_LAG_MS;
extern std::atomic<bool> LOCAL_STRUGGLED;

// Where a live run's cloud credential lands when it falls too far behind.
struct HandoverSlot {
  base::Mutex<std::optional<transcription::SttCredential>> credential{"hand-over slot", std::nullopt};
};
std::optional<transcription::SttCredential> take_fallback_credential(HandoverSlot& slot);

// The clock and the pause of the loop; tests move virtual time.
struct LoopClock {
  std::function<int64_t()> monotonic_ms;
  std::function<int64_t()> unix_ms;
  std::function<void(int64_t ms)> sleep_ms;
};
LoopClock real_loop_clock();

struct LocalLoopContext {
  PublishContext publish;
  std::unique_ptr<CrashGuard> crash_guard;
  int64_t fed_ms = 0;
  std::shared_ptr<HandoverSlot> slot;  // live starts only
  // Starts the credential fetch into the slot; unset: nothing.
  std::function<void()> request_cloud_handover;
  std::function<bool()> app_quitting = [] { return APP_QUITTING.load(); };
};
bool handover_pending(const LocalLoopContext& ctx);

using StreamOpener = std::function<EngineResult<std::unique_ptr<LocalStream>>(LocalRunOptions&)>;
using StepFunction = std::function<bool(LocalRunOptions&)>;

// The most of what was heard while the engine got ready that a live start
// still hears. A preacher may begin a second after Start, and a busy or old
// computer takes several seconds to load the engine: what was said then
// (often the reading's reference) is kept, and a start that slow begins
// behind, says so, and catches up.
inline constexpr int64_t STARTUP_KEEP_MS = 10000;

struct LoopInputs {
  LocalRunOptions* options = nullptr;
  StreamOpener open;
  StepFunction step;
  uint32_t capture_rate = 16000;
  int64_t backlog_ms = 0;
  // What the microphone heard while the engine got ready (its blocks are
  // `queued`): as old as this when the loop starts, but no hand-over, so no
  // notice that the engine is behind.
  int64_t startup_backlog_ms = 0;
  std::deque<transcription::AudioChunk> queued;  // a hand-over's or the start's blocks, first
  transcription::AudioReceiver* audio = nullptr;
  std::shared_ptr<std::atomic<bool>> paused;
  LoopClock clock = real_loop_clock();
  LogSink log = sidecar_log();
};

// Nothing, or the message for the operator when the loop failed.
std::optional<std::string> local_listen_loop(LoopInputs in, LocalLoopContext& ctx);

// "<w> ms of work per second of audio (<x>x real time), at most <l> s behind the microphone"
std::string speed_text(int64_t engine_us, int64_t audio_ms, int64_t max_lag_ms);

// The capture block's level: min(sqrt(peak / 32767) * 1.7, 1).
float block_level(const transcription::AudioChunk& block);

}  // namespace vantora::transcription_local
