#pragma once
// The scripture-detection feed: the one channel from the speech side (and
// the release timers) to the "scripture-detection" thread, and the loop on
// that thread that hands each transcript item to live detection in order.
// An item that finds the feed idle is handled on its sender's thread.
#include <cstdint>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/base/channel.h"
#include "app/base/clock.h"
#include "app/scripture/live/live_state.h"

namespace vantora::scripture {

struct TimedWord {
  std::string text;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

struct TranscriptItem {
  std::string text;
  std::vector<TimedWord> words;  // empty for interims
  std::string source = "cloud";  // "cloud" or "this-computer"
  uint64_t timestamp = 0;        // Unix ms at publication
  uint64_t run_epoch = 0;
  uint64_t generation = 0;
  bool is_final = false;
  bool late = false;
  // A mark with no words: the engine says the speaker has been quiet this
  // long (ms) after the words of the last interim, its final still to come.
  uint32_t speaker_quiet_ms = 0;
};

struct ReleaseRequest {
  uint64_t hold_id = 0;
  uint64_t generation = 0;
};

using PipelineMessage = std::variant<TranscriptItem, ReleaseRequest>;
using TranscriptPipeline = base::Channel<PipelineMessage>;

// Where the feed hands each item it keeps: the transcript history (every
// item; the history keeps finals only) and live detection with related
// verses (current items that are not late). The history is told the run's
// generation, so a final still queued when its run stopped is stored with
// the session it was spoken in. Unset members do nothing (history) or run
// live detection (detect).
struct FeedConsumers {
  std::function<void(const TranscriptItem& item, int64_t segment_ms)> history;
  std::function<void(const TranscriptItem& item)> detect;
};
void set_feed_consumers(state::AppState& state, FeedConsumers consumers);

// The state of the loop between messages.
struct FeedLoop {
  std::deque<PipelineMessage> pending;
  int64_t last_lag_warning_ms = 0;
};

// Handles the oldest pending message (after taking everything waiting in the
// channel); false when nothing was pending.
bool feed_step(state::AppState& state, TranscriptPipeline& channel, FeedLoop& loop);
// Runs until the channel is closed and drained.
void scripture_detection_loop(state::AppState& state, std::shared_ptr<TranscriptPipeline> channel);

// Starts the "scripture-detection" thread once per AppState and answers the
// pipeline's sender; later calls answer the same channel. Release markers go
// through the same channel after their wait, on the process-wide runtime.
std::shared_ptr<TranscriptPipeline> start_scripture_detection_thread(state::AppState& state);

// Every item sent through send_transcript_item is handled and no release
// timer is still running (the script driver waits for it). Only for a
// pipeline whose releases go through the runtime.
bool pipeline_idle(state::AppState& state);

// Every item sent through send_transcript_item is handled; release timers
// may still be running.
bool pipeline_caught_up(state::AppState& state);

// Hands one transcript item to live detection (the speech side and the
// script driver): handled on the caller's thread before the call returns when
// nothing is queued or being handled, else queued for the detection thread.
void send_transcript_item(state::AppState& state, TranscriptItem item);

// Release markers waiting for a virtual clock to reach them; counts each
// scheduled marker in `in_flight` when given (the feed's own count of
// releases not yet handled).
class VirtualReleaseQueue : public ReleaseTimer {
 public:
  explicit VirtualReleaseQueue(std::shared_ptr<base::ManualClock> clock, std::atomic<int64_t>* in_flight = nullptr)
      : clock_(std::move(clock)), in_flight_(in_flight) {}
  void schedule(int64_t wait_ms, uint64_t hold_number, uint64_t generation) override;
  // The markers due by the clock's time, in time order, removed.
  std::vector<ReleaseRequest> take_due();
  std::optional<int64_t> next_due() const;
  size_t waiting() const;
  base::ManualClock& clock() { return *clock_; }

 private:
  struct Due {
    int64_t at;
    ReleaseRequest marker;
  };
  std::shared_ptr<base::ManualClock> clock_;
  std::atomic<int64_t>* in_flight_;
  mutable std::mutex m_;
  std::vector<Due> due_;
};

// Release markers in virtual time, for scripts that model pauses without
// waiting for them: from now on a hold's release comes due only as
// advance_virtual_time moves `clock` past it. Call before the first item.
void use_virtual_time(state::AppState& state, std::shared_ptr<base::ManualClock> clock);
// Moves the virtual clock on by `ms` in steps of 50 ms; the markers due at
// each step go into the pipeline in time order, and `after_step` runs once
// they are sent (the script driver lets the detection thread catch up).
void advance_virtual_time(state::AppState& state, int64_t ms, const std::function<void()>& after_step);
// Every virtual release that came due so far has been handled.
bool virtual_releases_handled(state::AppState& state);
// When the next virtual release comes due, or nothing when none is waiting.
std::optional<int64_t> next_virtual_release_ms(state::AppState& state);

}  // namespace vantora::scripture
