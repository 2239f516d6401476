#pragma once
// What the operator page's encoders hand over for the stream: one H.264 or
// AAC piece per stream_send, offered to every destination's queue without
// letting a slow destination hold up the others; and stream_stop, which asks
// destinations to end and waits a bounded time for them to go.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/runtime.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/shell/error.h"

namespace vantora::broadcast_rtmp {

inline constexpr uint8_t KIND_VIDEO_CONFIG = 0;
inline constexpr uint8_t KIND_VIDEO = 1;
inline constexpr uint8_t KIND_AUDIO_CONFIG = 2;
inline constexpr uint8_t KIND_AUDIO = 3;

// How long a configuration record may wait for room in one full queue.
inline constexpr std::chrono::milliseconds CONFIG_SEND_WAIT{250};
// stream_stop looks this many times, this far apart, for the destination to go.
inline constexpr int STOP_CHECKS = 100;
inline constexpr std::chrono::milliseconds STOP_CHECK_PERIOD{50};

inline constexpr const char* KEYFRAME_DROPPED_TEXT =
    "keyframe dropped (endpoint backpressure) \xE2\x80\x94 video deltas suppressed until the next keyframe fits";
inline constexpr const char* KEYFRAME_RESYNCED_TEXT = "keyframe delivered \xE2\x80\x94 video resynced";

// The request's x- headers, each present only when it holds nothing but tab
// and visible ASCII.
struct MediaHeaders {
  std::optional<std::string_view> kind;
  std::optional<std::string_view> ts;
  std::optional<std::string_view> tsu;
  std::optional<std::string_view> key;
};

// One piece, read and copied once.
struct MediaPiece {
  std::shared_ptr<const std::vector<uint8_t>> data;
  uint32_t timestamp_ms = 0;
  uint8_t kind = 0;
  bool key = false;
  uint64_t recording_ts_us = 0;  // x-tsu, else x-ts × 1000
};

// "+"? decimal digits within the type's range; nothing otherwise.
std::optional<uint32_t> parse_header_u32(std::string_view text);
std::optional<uint64_t> parse_header_u64(std::string_view text);

// Headers in the order x-kind ("bad x-kind"), x-ts, x-key, then the body
// ("expected raw body" when `body` is null).
Result<MediaPiece> read_media_piece(const MediaHeaders& headers, const std::vector<uint8_t>* body);

// Stores a configuration record, feeds the unified recording and offers the
// piece to every registered destination. Not found "no active stream" when
// none is registered (a configuration record is stored all the same).
base::Task<Result<void>> stream_send(base::Runtime& rt, StreamRegistry& registry, MediaPiece piece);

// Raises the stop flag of `id` (of every destination without one) and waits
// until it has left the registry, at most STOP_CHECKS × STOP_CHECK_PERIOD.
base::Task<void> stream_stop(base::Runtime& rt, StreamRegistry& registry, std::optional<std::string> id);

// The program's exit: every destination asked to stop, and waited for (in
// real time, at most `limit`) so their servers hear the unpublish.
void stop_all_streams(StreamRegistry& registry, std::chrono::milliseconds limit);

}  // namespace vantora::broadcast_rtmp
