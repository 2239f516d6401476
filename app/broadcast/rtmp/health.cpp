/*
 * Builds the FLV bodies for media chunks, maps their timestamps onto a stream that starts at 0,
 * and judges the send path from write times, bytes and drops. record_write gathers figures during
 * a window; step turns them into a verdict once the window has passed and starts the next, whether
 * or not a report is due.
 */
#include "app/broadcast/rtmp/health.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "app/broadcast/rtmp/intake.h"

namespace vantora::broadcast_rtmp {

bool is_video_kind(uint8_t kind) { return kind == KIND_VIDEO_CONFIG || kind == KIND_VIDEO; }

std::vector<uint8_t> media_payload(uint8_t kind, bool key, std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  if (is_video_kind(kind)) {
    out.reserve(5 + data.size());
    // Frame type in the high nibble (1 key, 2 inter), codec 7 (AVC); AVC
    // packet type 0 (sequence header) or 1 (NAL units); composition time 0.
    const bool config = kind == KIND_VIDEO_CONFIG;
    // A config record is marked as a key frame whatever the key flag says.
    out.push_back(config || key ? 0x17 : 0x27);
    out.push_back(config ? 0x00 : 0x01);
    out.insert(out.end(), 3, 0x00);
  } else {
    out.reserve(2 + data.size());
    out.push_back(0xAF);  // AAC, as FLV prescribes for it
    out.push_back(kind == KIND_AUDIO_CONFIG ? 0x00 : 0x01);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Nothing gets a time until the first key video frame, not even config records or audio. That
// frame becomes 0: with a base of 5000, stamp 5040 gives 40, and 4990 is held at 0.
std::optional<uint32_t> MediaClock::place(uint8_t kind, bool key, uint32_t timestamp_ms) {
  if (!started_) {
    if (kind != KIND_VIDEO || !key) return std::nullopt;
    started_ = true;
    base_ms_ = timestamp_ms;
    return 0;
  }
  return timestamp_ms < base_ms_ ? 0 : timestamp_ms - base_ms_;
}

void HealthMeter::record_write(int64_t duration_us) {
  const uint64_t d = duration_us > 0 ? static_cast<uint64_t>(duration_us) : 0;
  ++writes_;
  write_total_us_ += d;
  if (d > write_max_us_) write_max_us_ = d;
}

std::optional<HealthLine> HealthMeter::step(int64_t now_us, uint64_t bytes_sent, uint64_t frames_dropped,
                                            uint64_t target_kbps) {
  // Whole seconds, as the window is meant to be "at least 2 s".
  if ((now_us - window_start_us_) / 1'000'000 < HEALTH_WINDOW_US / 1'000'000) return std::nullopt;
  const double window_s = static_cast<double>(now_us - window_start_us_) / 1e6;
  window_start_us_ = now_us;

  const double bytes = static_cast<double>(bytes_sent) - static_cast<double>(bytes_baseline_);
  const double rate = bytes * 8.0 / window_s / 1000.0;
  // Written as a negation so that a negative or NaN rate becomes 0; the cap avoids an out-of-range
  // cast. 1,125,000 bytes in 2 s give 4500.
  const uint64_t kbps = !(rate > 0) ? 0
                        : rate >= static_cast<double>(std::numeric_limits<uint64_t>::max())
                            ? std::numeric_limits<uint64_t>::max()
                            : static_cast<uint64_t>(rate);
  bytes_baseline_ = bytes_sent;
  const double avg_ms = writes_ == 0 ? 0.0 : static_cast<double>(write_total_us_) / static_cast<double>(writes_) / 1000.0;
  const double max_ms = static_cast<double>(write_max_us_) / 1000.0;
  // Unsigned, so frames_dropped must be a running total that does not fall between windows.
  const uint64_t drops = frames_dropped - drops_baseline_;
  drops_baseline_ = frames_dropped;
  writes_ = write_total_us_ = write_max_us_ = 0;

  const bool congested = avg_ms > 8.0 || max_ms > 150.0 || drops > 0;
  // Congestion is decided first, so a low rate is put down to the encoder only when writes were
  // quick and nothing was dropped. With a target of 4500 the limit is 2700 kbps.
  if (congested) verdict_ = "UPLINK-BOTTLENECK (network can't absorb the data)";
  else if (target_kbps != 0 && kbps < target_kbps * 6 / 10)
    verdict_ = fmt::format("encoder under target ({} vs {} kbps \xE2\x80\x94 normal for low-motion scenes; not a network issue)",
                           kbps, target_kbps);
  else verdict_ = "send-path healthy";

  const int64_t interval = congested ? HEALTH_CONGESTED_REPORT_US : HEALTH_REPORT_US;
  // A window that ends too soon after the last report still updates verdict_ and the baselines;
  // its figures do not appear in a later line.
  if ((now_us - last_report_us_) / 1'000'000 < interval / 1'000'000) return std::nullopt;
  last_report_us_ = now_us;
  return HealthLine{fmt::format("stream health: {}/{} kbps out/target, {} drop(s)/{}s, write avg {}ms max {}ms", kbps,
                                target_kbps, drops, std::llround(window_s), std::llround(avg_ms), std::llround(max_ms)),
                    congested};
}

}  // namespace vantora::broadcast_rtmp
