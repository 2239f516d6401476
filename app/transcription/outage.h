#pragma once
// The audio of connection gaps: blocks that arrive while the cloud session
// has no connection (the backlog), what the next connection sends first
// (the replay), and copies of recently streamed audio that go to the
// on-device engine at a hand-over. All of it lives in the session's task.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "app/transcription/audio.h"

namespace vantora::transcription {

using AudioQueue = std::deque<AudioChunk>;

inline constexpr double OUTAGE_CUT_SECONDS = 6.0;

struct RecentAudio {
  AudioQueue chunks;
  std::optional<int64_t> last_push;  // monotonic ms
  uint64_t total_samples = 0;
  uint32_t rate = 1;
  explicit RecentAudio(uint32_t input_rate) : rate(std::max<uint32_t>(input_rate, 1)) {}
};

struct CloudHandOver {
  std::vector<AudioChunk> audio;  // oldest first
  int64_t audio_end = 0;          // monotonic ms of the newest audio's arrival
};

// Moves every waiting block into the backlog; past 6 s of outage cuts it to
// the newest 6 s (cut blocks go to `recent` when there is one). True when a
// block was received.
bool drain_audio_backlog(AudioReceiver& audio, AudioQueue& backlog, RecentAudio* recent, uint32_t input_rate,
                         float outage_seconds, int64_t now);
// Keeps the newest blocks within `limit` samples (always the newest one);
// answers the samples dropped.
uint64_t trim_audio_backlog(AudioQueue& queue, uint64_t limit);
void push_recent_audio(RecentAudio& recent, const AudioChunk& block, int64_t now);
void trim_recent_audio(RecentAudio& recent);
// The replay queue of a new connection; `outage_base` unset means no outage.
AudioQueue prepare_replay(AudioQueue& backlog, std::optional<int64_t>& backlog_last_push, AudioReceiver& audio,
                          RecentAudio* recent, uint32_t input_rate, std::optional<int64_t> outage_base, int64_t now);
void retire_replay(AudioQueue& replay, RecentAudio* recent, int64_t now);
CloudHandOver build_hand_over(RecentAudio* recent, AudioQueue& backlog, std::optional<int64_t> backlog_last_push,
                              std::optional<int64_t> audio_since, int64_t session_start);

}  // namespace vantora::transcription
