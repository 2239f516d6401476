/*
 * Turns the headers and body of one encoded piece into a MediaPiece and passes it on to the
 * recording sink and the destinations' queues. stream_send copies the destinations' handles under
 * the registry lock, then works on the copies with the lock released. Each queue gets one attempt
 * that does not wait; only configuration records refused by a full queue are retried, after every
 * destination has had its offer. A per-destination keyframe_wait flag holds deltas back after a
 * lost key frame. The two stop functions raise the stop flags, then poll the registry until the
 * destinations are gone or time runs out.
 */
#include "app/broadcast/rtmp/intake.h"

#include <limits>
#include <thread>
#include <utility>

#include "app/broadcast/rtmp/messages.h"
#include "app/broadcast/rtmp/wakeup.h"
#include "app/shell/log.h"

namespace vantora::broadcast_rtmp {
namespace {

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  // Only one plus is taken off: a second one fails the digit test below, and a lone plus leaves
  // the empty text that is refused next.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    // Tested before multiplying, so the value cannot wrap. For uint32_t and 429496729 so far, a
    // digit 5 passes (the limit is 429496729) and a digit 6 is refused (429496728).
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

std::optional<uint8_t> media_kind(std::string_view text) {
  if (text == "vcfg") return KIND_VIDEO_CONFIG;
  if (text == "v") return KIND_VIDEO;
  if (text == "acfg") return KIND_AUDIO_CONFIG;
  if (text == "a") return KIND_AUDIO;
  return std::nullopt;
}

// What stream_send needs of one registered destination.
struct Target {
  ChunkSender chunks;
  std::shared_ptr<DestinationStats> stats;
  SharedFlag keyframe_wait;
};

// Drops count only while the destination is live: before that nothing is
// being missed by an audience.
void count_drop(DestinationStats& stats) {
  if (stats.connected.load()) stats.frames_dropped.fetch_add(1);
}

void queue_video(Target& t, const StreamChunk& chunk) {
  if (chunk.key_frame) {
    if (t.chunks.try_send(chunk)) {
      // exchange returns the old flag, so the resync line is written only by the key frame that
      // ends a wait, not by every one that fits.
      if (t.keyframe_wait->exchange(false)) log_stream_line(t.stats->label, KEYFRAME_RESYNCED_TEXT, "info");
      return;
    }
    count_drop(*t.stats);
    if (!t.keyframe_wait->exchange(true)) log_stream_line(t.stats->label, KEYFRAME_DROPPED_TEXT, "warn");
    return;
  }
  // Deltas without their key frame would only show as broken pictures.
  if (t.keyframe_wait->load() || !t.chunks.try_send(chunk)) count_drop(*t.stats);
}

// False when a configuration record found the queue full and should wait.
bool offer(Target& t, const StreamChunk& chunk) {
  switch (chunk.kind) {
    case KIND_VIDEO:
      queue_video(t, chunk);
      return true;
    case KIND_AUDIO:
      if (!t.chunks.try_send(chunk)) count_drop(*t.stats);
      return true;
    default:
      // A closed queue belongs to a destination on its way out: nothing lost.
      return t.chunks.try_send(chunk) || t.chunks.is_closed();
  }
}

// The chunk is taken by value so that the coroutine owns it across its waits. The target is a
// reference, valid because stream_send keeps its vector alive while awaiting this.
base::Task<void> send_waiting(base::Runtime& rt, Target& t, StreamChunk chunk) {
  const int64_t deadline = rt.clock().monotonic_ms() + CONFIG_SEND_WAIT.count();
  for (;;) {
    if (t.chunks.try_send(chunk)) co_return;
    if (t.chunks.is_closed() || rt.clock().monotonic_ms() >= deadline) break;
    Wakeup room;
    t.chunks.when_space(room.notifier());
    co_await room.wait_until(rt, deadline);
  }
  count_drop(*t.stats);
}

}  // namespace

std::optional<uint32_t> parse_header_u32(std::string_view text) { return parse_unsigned<uint32_t>(text); }
std::optional<uint64_t> parse_header_u64(std::string_view text) { return parse_unsigned<uint64_t>(text); }

Result<MediaPiece> read_media_piece(const MediaHeaders& headers, const std::vector<uint8_t>* body) {
  const std::optional<uint8_t> kind = headers.kind ? media_kind(*headers.kind) : std::nullopt;
  if (!kind) return fail(AppError::msg("bad x-kind"));
  MediaPiece piece;
  piece.kind = *kind;
  // An unreadable or absent x-ts counts as 0 and does not refuse the piece.
  piece.timestamp_ms = headers.ts ? parse_header_u32(*headers.ts).value_or(0) : 0;
  piece.key = headers.key && *headers.key == "1";
  if (body == nullptr) return fail(AppError::msg("expected raw body"));
  const std::optional<uint64_t> tsu = headers.tsu ? parse_header_u64(*headers.tsu) : std::nullopt;
  // Widened before multiplying, since 32 bits would overflow once the timestamp passes 4294967 ms.
  piece.recording_ts_us = tsu ? *tsu : uint64_t{piece.timestamp_ms} * 1000;
  piece.data = std::make_shared<const std::vector<uint8_t>>(*body);
  return piece;
}

base::Task<Result<void>> stream_send(base::Runtime& rt, StreamRegistry& registry, MediaPiece piece) {
  if (piece.kind == KIND_VIDEO_CONFIG || piece.kind == KIND_AUDIO_CONFIG) {
    auto records = registry.config_records.lock_ignoring_poison();
    (piece.kind == KIND_VIDEO_CONFIG ? records->video : records->audio) = piece.data;
  }

  std::vector<Target> targets;
  {
    auto active = registry.active.lock_ignoring_poison();
    targets.reserve(active->size());
    for (const auto& [_, entry] : *active) targets.push_back({entry.chunks, entry.stats, entry.keyframe_wait});
  }
  if (targets.empty()) co_return fail(AppError::not_found("no active stream"));

  if (auto sink = registry.recording_sink()) {
    auto pushed = (*sink)(piece.kind, piece.recording_ts_us, piece.key, *piece.data);
    if (!pushed) write_diag_log("broadcast", "recording mux error: " + fmt_app_error(pushed.error()), "error");
  }

  // Moves the buffer out of the piece, so the recording above has to be fed first.
  const StreamChunk chunk{std::move(piece.data), piece.timestamp_ms, piece.kind, piece.key};
  std::vector<Target*> waiting;
  for (auto& t : targets)
    if (!offer(t, chunk)) waiting.push_back(&t);
  // The waits run one after another, each with its own deadline: two full queues can hold the call
  // for 500 ms.
  for (Target* t : waiting) {
    auto sent = send_waiting(rt, *t, chunk);
    co_await std::move(sent);
  }
  co_return Result<void>{};
}

base::Task<void> stream_stop(base::Runtime& rt, StreamRegistry& registry, std::optional<std::string> id) {
  request_destination_stop(registry, id);
  for (int check = 0; check < STOP_CHECKS; ++check) {
    {
      auto active = registry.active.lock_ignoring_poison();
      // Looked at before the first sleep, so an unknown id returns at once. The braces release the
      // lock before the coroutine sleeps, which lets destinations leave the registry.
      if (id ? !active->contains(*id) : active->empty()) co_return;
    }
    co_await rt.sleep_for(STOP_CHECK_PERIOD);
  }
}

void stop_all_streams(StreamRegistry& registry, std::chrono::milliseconds limit) {
  request_destination_stop(registry, std::nullopt);
  const auto until = std::chrono::steady_clock::now() + limit;
  // The lock guard is a temporary of the condition and is gone before the sleep. A limit of zero
  // still raises the flags but waits for nothing.
  while (!registry.active.lock_ignoring_poison()->empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace vantora::broadcast_rtmp
