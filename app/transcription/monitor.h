#pragma once
// The level meter outside a run: a monitor thread opens the microphone of
// the settings, meters every buffer with the live capture gain and sends
// `audio_level` at most every 50 ms; when the device stops delivering, the
// level drops to 0. At most one monitor runs.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "app/transcription/audio.h"
#include "app/transcription/services.h"

namespace vantora::state {
class AppState;
}

namespace vantora::transcription {

// Starts the monitor (stopping and waiting for one that runs). Never fails.
void audio_monitor_start(state::AppState& state);
// Stops the monitor, if one runs, and waits for its thread.
void audio_monitor_stop(state::AppState& state);

inline constexpr int64_t MONITOR_PASS_MS = 80;
inline constexpr int64_t MONITOR_STALL_MS = 250;
inline constexpr int64_t MONITOR_EMIT_EVERY_MS = 50;

// (min(sqrt(v) * 1.7, 1) - 0.08) / 0.92, limited to [0, 1].
float gated_level(float v);

// The monitor's measure of one buffer: the largest distance of a frame's mean
// from the buffer's mean, so a constant (DC) signal meters 0.
float monitor_peak(const platform::InputBuffer& buffer, unsigned channels);

struct MonitorStats {
  uint64_t callbacks = 0;
  float peak = 0.0f;
};

// What the monitor thread and the stream's callback share, each behind its
// own lock (taken one at a time).
class MonitorMeter {
 public:
  MonitorMeter(Ports ports, std::shared_ptr<CaptureGain> gain, int64_t now_ms);
  // The data callback's work for one buffer.
  void on_buffer(const platform::InputBuffer& buffer, unsigned channels);
  // One metered value x in [0, 1].
  void update_audio_level(float x);
  int64_t last_callback_ms();
  MonitorStats take_stats();

 private:
  Ports ports_;
  std::shared_ptr<CaptureGain> gain_;
  std::mutex emit_m_;
  int64_t last_emit_ms_;
  std::mutex callback_m_;
  int64_t last_callback_ms_;
  std::mutex stats_m_;
  MonitorStats stats_;
};

// "None", or "Some(3)".
std::string index_text(std::optional<int64_t> index);

}  // namespace vantora::transcription
