#pragma once
// The scripture-detection feed: the one channel from the speech side (and
// the release timers) to the "scripture-detection" thread, and the loop on
// that thread that hands each transcript item to live detection in order.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/base/channel.h"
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
};

struct ReleaseRequest {
  uint64_t hold_id = 0;
  uint64_t generation = 0;
};

using PipelineMessage = std::variant<TranscriptItem, ReleaseRequest>;
using TranscriptPipeline = base::Channel<PipelineMessage>;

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

// Queues one transcript item (the speech side and the script driver).
void send_transcript_item(state::AppState& state, TranscriptItem item);

}  // namespace vantora::scripture
