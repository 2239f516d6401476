#pragma once
// The streaming recognition adapter: a recognition stream on an open engine
// session with one of four latency presets, fed 16 kHz mono audio, giving
// back its running texts and, once finalized, its timed words. The windowed
// recognizer (window.h) offers the same LocalStream interface for models
// that cannot stream.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/transcription/local/engine_api.h"

namespace vantora::transcription_local {

enum class LocalSttLatency : uint8_t { Accurate = 0, Balanced = 1, Steady = 2, Fast = 3 };
// "accurate", "steady", "fast"; every other text (compared exactly) Balanced.
LocalSttLatency latency_from_setting(std::string_view text);
const char* latency_log_name(LocalSttLatency latency);

struct LatencyPreset {
  int32_t kind;  // -1: the engine's own stream defaults; 0: the buffered stream
  int32_t step_ms;
  int32_t third_ms;
};
LatencyPreset latency_preset_row(LocalSttLatency latency);

// An engine session shared by the streams and one-shot runs of one run; every
// engine call on it is made under its lock.
struct SharedSession {
  std::unique_ptr<Session> session;
  std::mutex lock;
};

// A timed word of a stream, ms from the stream's start; end never before start.
struct LocalWord {
  std::string text;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool operator==(const LocalWord&) const = default;
};

// Tokens join into one word until a token begins with white space or the one
// before ended with it; a word spans its first token's start to its tokens'
// latest end.
std::vector<LocalWord> tokens_to_words(const std::vector<TimedWord>& tokens);

struct StreamTexts {
  std::string main, second, third;
};

// What the listening loop works with, whichever recognizer is behind it.
class LocalStream {
 public:
  virtual ~LocalStream() = default;
  // True when the stream's text changed.
  virtual EngineResult<bool> feed(const float* samples, size_t count) = 0;
  virtual EngineResult<void> finalize() = 0;
  virtual StreamTexts text() = 0;
  virtual std::vector<LocalWord> words() = 0;
  // After the last feed: how long the speaker had been quiet when what they
  // said ended and its final is still to come, in ms; 0 otherwise.
  virtual uint32_t speaker_quiet_ms() const { return 0; }
};

struct WindowCarry;

// Built once per run by the session driver; the latency may step up while
// the run goes on, and streams opened afterwards use the new preset.
struct LocalRunOptions {
  enum class Kind { Streaming, Windowed } kind = Kind::Streaming;
  std::shared_ptr<SharedSession> session;
  std::atomic<uint8_t> latency{static_cast<uint8_t>(LocalSttLatency::Balanced)};
  std::shared_ptr<WindowCarry> carry;  // windowed only
};

// The engine's stream parameters for a preset, as the adapter sets them.
transcribe_stream_params stream_params_for(LocalSttLatency latency);

EngineResult<std::unique_ptr<LocalStream>> open_local_stream(LocalRunOptions& options);
// Balanced or Fast become Steady (true); Accurate and Steady stay (false).
bool take_larger_step(LocalRunOptions& options);

// Refuses counts the engine's signed 32-bit count cannot take.
inline constexpr uint64_t MAX_FEED_SAMPLES = 2'147'483'647;
EngineResult<void> check_feed_count(uint64_t count);

// Seconds of audio handled per second of time over one timed pass: the
// Steady preset for Steady, Balanced for every other latency; fed in chunks
// of at most 1600 samples. `stop_reason` is asked before each chunk; a
// non-empty answer ends the pass with "a service began".
struct SpeedClock {
  std::function<double()> seconds;  // monotonic
};
SpeedClock real_speed_clock();
EngineResult<double> measure_stream_speed(const std::shared_ptr<SharedSession>& session, LocalSttLatency latency,
                                          const std::vector<float>& samples, const std::function<bool()>& service_began,
                                          const SpeedClock& clock = real_speed_clock(),
                                          const std::function<void(size_t)>& on_feed = {});

// Replaces bytes that are not valid UTF-8 with U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace vantora::transcription_local
