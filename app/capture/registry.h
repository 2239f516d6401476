#pragma once
// The capture registry: each capture id keeps only its newest JPEG, with a
// frame count, a stop flag for its producer and the time it was last read.
// Nothing waits on a slot: readers poll with the frame tag they already show.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/base/clock.h"
#include "app/base/mutex.h"

namespace vantora::capture {

using Bytes = std::vector<uint8_t>;
using SharedFrame = std::shared_ptr<const Bytes>;

struct SlotState {
  uint64_t frame_count = 0;
  SharedFrame frame = std::make_shared<const Bytes>();  // empty until the first frame
};

// The newest frame of one capture. Nothing under its lock can throw, so the
// lock is never poisoned and the slot's operations never fail.
class FrameSlot {
 public:
  FrameSlot() : state_("frame slot") {}
  // Count + 1; the buffer becomes the newest frame (moved, not copied).
  void put_frame(Bytes frame);
  // Stores the bytes only when they differ from the newest frame.
  bool put_frame_if_changed(Bytes frame);
  // No picture any more: readers are told there is none, as before the
  // first frame (a source that ended must not look live).
  void clear();
  // The count and a reference to the newest frame.
  std::pair<uint64_t, SharedFrame> snapshot();

 private:
  base::Mutex<SlotState> state_;
};

// What a producer holds until its thread ends; the slot outlives the
// registry entry while it does.
struct CaptureHandle {
  std::shared_ptr<FrameSlot> slot;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<uint64_t>> last_read_ms;

  bool stop_requested() const { return stop->load(std::memory_order_acquire); }
  // Milliseconds since the capture was last read (0 when the read is "later"
  // than now, as after a clock step back).
  uint64_t unread_for_ms(uint64_t now_ms) const;
  // Whether somebody read the capture within the producer's watch window;
  // producers convert and encode only then.
  bool watched(uint64_t now_ms, uint64_t window_ms = WATCH_WINDOW_MS) const {
    return unread_for_ms(now_ms) <= window_ms;
  }
  static constexpr uint64_t WATCH_WINDOW_MS = 2000;
};

struct FrameRead {
  enum class Kind { Frame, Unchanged, NoFrame, NoSuchCapture };
  Kind kind = Kind::NoSuchCapture;
  std::string tag;    // Frame only: "<generation>.<count>"
  SharedFrame frame;  // Frame only
};

std::string frame_tag(uint64_t generation, uint64_t frame_count);

class CaptureRegistry {
 public:
  // Null: the system clock.
  explicit CaptureRegistry(std::shared_ptr<base::Clock> clock = nullptr);

  // Ends an older producer under the id and enters a fresh capture with the
  // next generation. Never fails.
  CaptureHandle register_capture(std::string_view id);
  // Removes the id and raises its stop flag; an unknown id changes nothing.
  void stop_capture(std::string_view id);
  bool capture_is_registered(std::string_view id);
  // Stamps the last-read time of an existing capture, whatever it answers.
  FrameRead read_capture_frame(std::string_view id, std::optional<std::string_view> have);

  // Milliseconds since the epoch by the registry's clock (0 before 1970).
  uint64_t now_ms() const;

 private:
  struct Entry {
    std::shared_ptr<FrameSlot> slot;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<uint64_t>> last_read_ms;
    uint64_t generation = 0;
  };
  struct Map {
    std::unordered_map<std::string, Entry> entries;
    uint64_t generation = 0;  // the last one given out
  };
  base::Mutex<Map>::Guard lock();

  std::shared_ptr<base::Clock> clock_;
  base::Mutex<Map> map_;
};

// The process's registry, made on first use.
CaptureRegistry& capture_registry();

// The same operations on the process's registry.
CaptureHandle register_capture(std::string_view id);
void stop_capture(std::string_view id);
bool capture_is_registered(std::string_view id);
FrameRead read_capture_frame(std::string_view id, std::optional<std::string_view> have);
inline void put_frame(FrameSlot& slot, Bytes frame) { slot.put_frame(std::move(frame)); }
inline bool put_frame_if_changed(FrameSlot& slot, Bytes frame) { return slot.put_frame_if_changed(std::move(frame)); }

struct EncodeOutcome {
  enum class Kind { Encoded, Unchanged, Invalid };
  Kind kind = Kind::Invalid;
  Bytes jpeg;  // Encoded only
};

// Raw RGBA (or BGRA) rows `stride` bytes apart to a JPEG, skipped when the
// packed pixels equal `previous` (the producer's own buffer, which then
// remembers them). Pictures 2880 or more wide are halved first.
EncodeOutcome encode_frame_jpeg(std::span<const uint8_t> pixels, size_t stride, uint32_t width, uint32_t height,
                                bool bgra, uint8_t quality, Bytes& previous);

inline constexpr uint32_t HALVE_FROM_WIDTH = 2880;

}  // namespace vantora::capture
