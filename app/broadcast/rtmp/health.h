#pragma once
// The media step's payloads and the uplink's health figures of one RTMP
// session: FLV tag bodies for each kind of piece, the stream's timestamps
// relative to its first key frame, and windows of at least 2 s that measure
// what actually left the machine.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantora::broadcast_rtmp {

inline constexpr int64_t HEALTH_WINDOW_US = 2'000'000;
inline constexpr int64_t HEALTH_REPORT_US = 15'000'000;
inline constexpr int64_t HEALTH_CONGESTED_REPORT_US = 5'000'000;

// The FLV tag body of a piece: the 5-byte AVC or 2-byte AAC header, then the
// bytes unchanged.
std::vector<uint8_t> media_payload(uint8_t kind, bool key, std::span<const uint8_t> data);
bool is_video_kind(uint8_t kind);

// Timestamps of one session: the first key frame is 0; nothing goes before it.
class MediaClock {
 public:
  // The timestamp to send the piece with, or nothing when it is to be dropped.
  std::optional<uint32_t> place(uint8_t kind, bool key, uint32_t timestamp_ms);
  bool started() const { return started_; }

 private:
  bool started_ = false;
  uint32_t base_ms_ = 0;
};

struct HealthLine {
  std::string text;   // "stream health: …"
  bool congested = false;
};

class HealthMeter {
 public:
  explicit HealthMeter(int64_t now_us) : window_start_us_(now_us), last_report_us_(now_us) {}
  void record_write(int64_t duration_us);
  // After every pass of the session: closes a window of 2 s or more and
  // gives the line to log when one is due.
  std::optional<HealthLine> step(int64_t now_us, uint64_t bytes_sent, uint64_t frames_dropped, uint64_t target_kbps);
  // The window's verdict, kept for a debugger; nothing shows it.
  const std::string& verdict() const { return verdict_; }

 private:
  int64_t window_start_us_;
  int64_t last_report_us_;
  uint64_t writes_ = 0;
  uint64_t write_total_us_ = 0;
  uint64_t write_max_us_ = 0;
  uint64_t bytes_baseline_ = 0;
  uint64_t drops_baseline_ = 0;
  std::string verdict_;
};

}  // namespace vantora::broadcast_rtmp
