#include "app/transcription/outage.h"

#include <fmt/format.h>

#include "app/shell/log.h"

namespace vantora::transcription {

namespace {

uint64_t total(const AudioQueue& q) {
  uint64_t n = 0;
  for (const auto& b : q) n += b.size();
  return n;
}

// Drops the oldest block while the ones behind it still hold `keep` samples.
void keep_newest(RecentAudio& r, uint64_t keep) {
  while (r.chunks.size() > 1 && r.total_samples - r.chunks.front().size() >= keep) {
    r.total_samples -= r.chunks.front().size();
    r.chunks.pop_front();
  }
}

}  // namespace

bool drain_audio_backlog(AudioReceiver& audio, AudioQueue& backlog, RecentAudio* recent, uint32_t input_rate,
                         float outage_seconds, int64_t now) {
  bool received = false;
  while (auto b = audio.try_recv()) {
    backlog.push_back(std::move(*b));
    received = true;
  }
  if (outage_seconds <= OUTAGE_CUT_SECONDS) return received;
  const uint64_t limit = static_cast<uint64_t>(input_rate) * 6;
  uint64_t n = total(backlog);
  while (backlog.size() > 1 && n > limit) {
    n -= backlog.front().size();
    if (recent) push_recent_audio(*recent, backlog.front(), now);
    backlog.pop_front();
  }
  return received;
}

uint64_t trim_audio_backlog(AudioQueue& queue, uint64_t limit) {
  uint64_t kept = 0;
  size_t keep = 0;
  for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
    if (keep > 0 && kept + it->size() > limit) break;
    kept += it->size();
    ++keep;
  }
  uint64_t dropped = 0;
  while (queue.size() > keep) {
    dropped += queue.front().size();
    queue.pop_front();
  }
  return dropped;
}

void push_recent_audio(RecentAudio& r, const AudioChunk& block, int64_t now) {
  r.total_samples += block.size();
  r.last_push = now;
  r.chunks.push_back(block);
  keep_newest(r, static_cast<uint64_t>(r.rate) * 60);
}

void trim_recent_audio(RecentAudio& r) { keep_newest(r, static_cast<uint64_t>(r.rate) * 3); }

AudioQueue prepare_replay(AudioQueue& backlog, std::optional<int64_t>& backlog_last_push, AudioReceiver& audio,
                          RecentAudio* recent, uint32_t input_rate, std::optional<int64_t> outage_base, int64_t now) {
  AudioQueue replay = std::move(backlog);
  backlog.clear();
  backlog_last_push.reset();
  if (!outage_base) return replay;
  while (auto b = audio.try_recv()) replay.push_back(std::move(*b));
  if (static_cast<double>(now - *outage_base) / 1000.0 <= OUTAGE_CUT_SECONDS) return replay;
  const uint64_t limit = static_cast<uint64_t>(input_rate) * 2;
  if (recent) {
    uint64_t n = total(replay);
    while (!replay.empty() && n > limit) {
      n -= replay.front().size();
      push_recent_audio(*recent, replay.front(), now);
      replay.pop_front();
    }
  }
  if (const uint64_t dropped = trim_audio_backlog(replay, limit); dropped > 0)
    write_diag_log("stt",
                   fmt::format("reconnected: {:.1f} s of audio from while the connection was down was left out",
                               static_cast<float>(dropped) / static_cast<float>(std::max<uint32_t>(input_rate, 1))),
                   "info");
  return replay;
}

void retire_replay(AudioQueue& replay, RecentAudio* recent, int64_t now) {
  if (!recent) return;
  for (auto& b : replay) push_recent_audio(*recent, b, now);
  replay.clear();
}

CloudHandOver build_hand_over(RecentAudio* recent, AudioQueue& backlog, std::optional<int64_t> backlog_last_push,
                              std::optional<int64_t> audio_since, int64_t session_start) {
  CloudHandOver h;
  if (recent)
    for (auto& b : recent->chunks) h.audio.push_back(std::move(b));
  const bool backlog_had = !backlog.empty();
  for (auto& b : backlog) h.audio.push_back(std::move(b));
  backlog.clear();
  if (backlog_had && backlog_last_push) h.audio_end = *backlog_last_push;
  else if (recent && recent->last_push) h.audio_end = *recent->last_push;
  else if (audio_since) h.audio_end = *audio_since;
  else h.audio_end = session_start;
  return h;
}

}  // namespace vantora::transcription
