#pragma once
// The service day log ("service-<YYYY-MM-DD>.log", one file per local day,
// kept 30 days, capped at 5 MiB a day) and the broadcast log ("broadcast.log"
// rotated past 2 MiB into "broadcast.1.log" … "broadcast.4.log"). Each has
// one writer thread fed through a bounded queue: a caller of write_diag_log
// never waits for the disk; lines that find the queue full are counted and
// the count goes out in front of the next line that gets through.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/base/clock.h"
#include "app/logs/log_queue.h"
#include "app/shell/log.h"

namespace vantora::logs {

inline constexpr uint64_t SERVICE_DAY_FILE_MAX_BYTES = 5'242'880;
inline constexpr uint64_t BROADCAST_LOG_ROTATE_BYTES = 2'097'152;
inline constexpr int SERVICE_LOG_KEEP_DAYS = 30;
inline constexpr int64_t ROTATION_RETRY_MS = 60'000;
inline constexpr std::string_view DAY_FILE_FULL_LINE = "(this day's file is full: the lines after this were not kept)\n";

using LocalToday = std::function<std::chrono::year_month_day()>;

// The local calendar date at `unix_ms` by the process's time zone (TZ).
std::chrono::year_month_day local_date_at(int64_t unix_ms);
// Today by the system clock, read afresh at every call.
std::chrono::year_month_day local_today();

// "\n--- <run label> ---\n".
std::string run_start_header(const std::string& run_label);
// "\n--- the same run goes on from <file name> (<run label>) ---\n".
std::string run_goes_on_header(const std::string& previous_file, const std::string& run_label);

// One log's enqueueing side: the queue and the count of lines dropped since
// the last one that got through.
class LogChannel {
 public:
  explicit LogChannel(size_t capacity = LOG_QUEUE_LINES) : queue_(capacity) {}
  // Formats and queues without waiting.
  void enqueue(const DiagLine& line);
  void enqueue_text(std::string text);
  LogQueue& queue() { return queue_; }
  uint64_t dropped() const { return dropped_.load(); }

 private:
  LogQueue queue_;
  std::atomic<uint64_t> dropped_{0};
};

// Deletes the day files dated 30 or more days before `today`; failures are
// ignored and other files are never touched.
void prune_service_log_days(const std::filesystem::path& folder, std::chrono::year_month_day today);

// The service writer: the open day file, its size and full flag, and the
// day file this run opened last. Each element is written by one call.
class ServiceLogWriter {
 public:
  // Prunes the day files against today at once.
  ServiceLogWriter(std::filesystem::path folder, std::string run_label, LocalToday today);
  ~ServiceLogWriter();
  void write(const std::string& element);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The service writer's loop: runs until the queue is closed and drained.
void write_service_log_days(LogQueue& queue, const std::filesystem::path& folder, const std::string& run_label,
                            const LocalToday& today);

// Moves "broadcast.rotating" to "broadcast.1.log", shifting the older files
// up to the first gap (deleting "broadcast.4.log" when there is none).
bool finish_broadcast_rotation(const std::filesystem::path& folder);

// The broadcast writer: "broadcast.log" opened at once, its size, and the
// time before which a failed rotation is not tried again (`clock`'s
// monotonic time).
class BroadcastLogWriter {
 public:
  BroadcastLogWriter(std::filesystem::path folder, const base::Clock& clock);
  ~BroadcastLogWriter();
  void write(const std::string& element);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The broadcast writer's loop.
void write_broadcast_log(LogQueue& queue, const std::filesystem::path& folder, const base::Clock& clock);

// Called once each by the set-up, the broadcast log first: makes the folder,
// remembers it, installs the queue behind write_diag_log and starts the
// writer thread ("service-log", "broadcast-log"). Later calls start nothing.
void start_broadcast_log(const std::filesystem::path& folder, const std::string& run_label);
void start_service_log(const std::filesystem::path& folder, const std::string& run_label);

// At exit: closes both queues so their writers write what is queued and end,
// and waits for them at most `max_wait` (a stalled disk is not waited out).
// Lines logged afterwards reach the ring only.
void close_day_logs(std::chrono::milliseconds max_wait = std::chrono::seconds(1));

}  // namespace vantora::logs
