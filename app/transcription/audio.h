#pragma once
// The audio pieces a run is made of: the mono 16-bit chunks and the run's
// audio channel, the capture gain, the voice meter, the downmix of one
// device buffer and the streaming linear resampler.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/base/channel.h"
#include "app/base/mutex.h"

namespace vantora::transcription {

// One block of signed 16-bit mono samples at the run's session rate.
using AudioChunk = std::vector<int16_t>;
using AudioChannel = base::Channel<AudioChunk>;

// The sending end of a run's audio channel. Held by shared_ptr: when the
// last holder lets go, the channel is closed and the reader sees its end
// once it has read what is queued.
class AudioSender {
 public:
  explicit AudioSender(std::shared_ptr<AudioChannel> channel) : channel_(std::move(channel)) {}
  AudioSender(const AudioSender&) = delete;
  AudioSender& operator=(const AudioSender&) = delete;
  ~AudioSender() { channel_->close(); }
  // False (the chunk dropped) once the reader is gone.
  bool send(AudioChunk chunk) { return channel_->send(std::move(chunk)); }

 private:
  std::shared_ptr<AudioChannel> channel_;
};

// The one reading end. Dropping it closes the channel, so a capture that
// outlives its reader drops its chunks instead of queueing them forever.
class AudioReceiver {
 public:
  explicit AudioReceiver(std::shared_ptr<AudioChannel> channel) : channel_(std::move(channel)) {}
  AudioReceiver(const AudioReceiver&) = delete;
  AudioReceiver& operator=(const AudioReceiver&) = delete;
  ~AudioReceiver() { channel_->close(); }
  // Blocks; nothing once every sender is gone and the queue is empty.
  std::optional<AudioChunk> recv() { return channel_->recv(); }
  std::optional<AudioChunk> try_recv() { return channel_->try_recv(); }
  AudioChannel& channel() { return *channel_; }

 private:
  std::shared_ptr<AudioChannel> channel_;
};

struct AudioPipe {
  std::shared_ptr<AudioSender> sender;
  std::unique_ptr<AudioReceiver> receiver;
};
AudioPipe make_audio_pipe();

// The operator's capture gain: written by the start, the volume command and
// the level monitor, read by every audio callback without waiting.
class CaptureGain {
 public:
  float get() const { return value_.load(std::memory_order_relaxed); }
  void set(float g) { value_.store(g, std::memory_order_relaxed); }

 private:
  std::atomic<float> value_{1.0f};
};

// The gain for a volume in percent: volume / 100 in double precision,
// narrowed to float, unclamped.
float gain_for_volume(double volume_percent);

// A run's voice meter, behind one lock shared by the capture callbacks and
// the silence handling. Times are on the process millisecond clock.
struct VoiceActivity {
  std::optional<uint64_t> silence_notice_ms;
  uint64_t last_voice_ms = 0;
  uint64_t window_start_ms = 0;
  uint32_t window_blocks = 0;
  uint32_t window_voiced = 0;
};
using SharedVoiceActivity = std::shared_ptr<base::Mutex<VoiceActivity>>;
SharedVoiceActivity make_voice_activity(uint64_t now_ms);

inline constexpr uint64_t VOICE_WINDOW_MS = 1000;

// Meters one mono block taken at `now_ms` (before resampling).
void meter_block(VoiceActivity& v, std::span<const int16_t> block, uint64_t now_ms);
// True when a closed window of these counts counts as voice.
bool window_counts_as_voice(uint32_t blocks, uint32_t voiced);

// Downmix of one interleaved buffer to mono with the gain: frames of
// `channels` samples (a shorter last frame when the buffer ends early), each
// averaged over the full channel count.
AudioChunk downmix_f32_to_mono(std::span<const float> samples, unsigned channels, float gain);
AudioChunk downmix_i16_to_mono(std::span<const int16_t> samples, unsigned channels, float gain);
AudioChunk downmix_u16_to_mono(std::span<const uint16_t> samples, unsigned channels, float gain);

// Streaming linear resampler of mono 16-bit blocks. Output position x
// interpolates between input samples floor(x) - 1 and floor(x), so the output
// runs one sample behind and a fresh resampler repeats its first input.
class LinearResampler {
 public:
  LinearResampler(uint32_t input_rate, uint32_t output_rate);
  bool passes_through() const { return mode_ == Mode::PassThrough; }
  // The block itself in pass-through mode, else a new block.
  AudioChunk resample_block(AudioChunk block);
  // Appends what `input` yields to `out`.
  void resample_into(std::span<const int16_t> input, AudioChunk& out);

 private:
  enum class Mode { NoPrevious, PreviousHeld, PassThrough };
  double step_;
  double position_ = 0.0;
  int16_t previous_ = 0;
  Mode mode_;
};

}  // namespace vantora::transcription
