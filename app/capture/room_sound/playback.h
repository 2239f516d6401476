#pragma once
// The room-sound playback: pushed float blocks wait in a bounded queue; the
// output callback drains it into a buffer of stereo frames, keeps the delay
// plus a 100 ms margin buffered, resamples to the device rate (Catmull-Rom,
// with a drift correction of at most ±0.2 %) and fades around gaps. The
// callback takes no lock and allocates only when the buffer must grow.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace vantora::room_sound {

inline constexpr uint32_t MAX_DELAY_MS = 1000;
inline constexpr size_t INITIAL_BUFFER_FRAMES = 96000;

// One pushed block: planar samples (all frames of channel 0, then channel 1,
// ...); only channels 0 and 1 are played, a one-channel block on both sides.
struct RoomSoundBlock {
  std::vector<float> samples;
  uint32_t channels = 0;
  uint32_t frames = 0;  // per channel
  uint32_t rate = 0;
};

// Shared between the commands, the player thread and the output callback.
struct RoomSoundShared {
  std::atomic<uint64_t> ran_dry{0};
  std::atomic<uint64_t> skipped_ahead{0};
  std::atomic<uint64_t> blocks_not_taken{0};
  std::atomic<uint32_t> delay_ms{0};
  std::atomic<uint32_t> queued_ms{0};
};

// A bounded queue of blocks, one consumer. Senders serialise on a lock of
// their own; the consumer never waits and takes no lock.
class BlockQueue {
 public:
  static constexpr size_t CAPACITY = 64;
  // False (the block is dropped) when the queue is full or closed.
  bool try_send(RoomSoundBlock&& block);
  std::optional<RoomSoundBlock> try_recv();
  // The consumer is gone: later sends are refused.
  void close() { closed_.store(true); }

 private:
  std::array<RoomSoundBlock, CAPACITY> slots_;
  std::atomic<size_t> head_{0};  // next to take (consumer)
  std::atomic<size_t> tail_{0};  // next to fill (senders)
  std::atomic<bool> closed_{false};
  std::mutex send_m_;
};

struct StereoFrame {
  float left = 0;
  float right = 0;
};

// Stereo frames in arrival order; grows (doubling) only when full.
class FrameRing {
 public:
  explicit FrameRing(size_t capacity) : buf_(capacity) {}
  size_t size() const { return size_; }
  size_t capacity() const { return buf_.size(); }
  const StereoFrame& operator[](size_t i) const { return buf_[(head_ + i) % buf_.size()]; }
  void push_back(StereoFrame f);
  void drop_front(size_t n);
  void clear() { head_ = size_ = 0; }

 private:
  std::vector<StereoFrame> buf_;
  size_t head_ = 0;
  size_t size_ = 0;
};

// Owned by the output callback.
struct RoomSoundPlayback {
  RoomSoundPlayback(std::shared_ptr<BlockQueue> q, std::shared_ptr<RoomSoundShared> s, uint32_t delay)
      : queue(std::move(q)), shared(std::move(s)), delay_ms(delay < MAX_DELAY_MS ? delay : MAX_DELAY_MS) {}

  std::shared_ptr<BlockQueue> queue;
  std::shared_ptr<RoomSoundShared> shared;
  FrameRing buffer{INITIAL_BUFFER_FRAMES};
  double frac = 0;
  double smoothed_fill = 0;
  uint64_t ran_dry = 0;
  uint64_t skipped_ahead = 0;
  uint32_t input_rate = 48000;
  uint32_t delay_ms = 0;
  float gain = 0;
  bool primed = false;
  // Float room for the integer formats, reused from one callback to the next.
  std::vector<float> scratch;
};

// In input frames: the delay plus 100 ms; the fill that starts playback; the
// fill past which a push skips ahead (200 ms above the target).
uint32_t room_sound_target(uint32_t delay_ms, uint32_t input_rate);
uint32_t room_sound_prime_threshold(uint32_t delay_ms, uint32_t input_rate);
uint32_t room_sound_skip_threshold(uint32_t delay_ms, uint32_t input_rate);

// Fills one interleaved device buffer of `out.size()` samples for a device of
// `channels` channels at `rate` Hz.
void room_sound_fill_output(RoomSoundPlayback& p, std::span<float> out, uint32_t channels, uint32_t rate);

// Device sample conversions of the integer paths.
int16_t room_sound_to_i16(float x);
uint16_t room_sound_to_u16(float x);
// Fills an integer device buffer through the playback's scratch buffer.
void room_sound_fill_i16(RoomSoundPlayback& p, std::span<int16_t> out, uint32_t channels, uint32_t rate);
void room_sound_fill_u16(RoomSoundPlayback& p, std::span<uint16_t> out, uint32_t channels, uint32_t rate);

}  // namespace vantora::room_sound
