#pragma once
// What the diagnostic log hands to the service and broadcast day logs, and
// the register of stream keys that never reach any log. The day-log writers
// (transcript history) install themselves here; until then lines only reach
// the ring and the event.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora {

struct DiagLine;

// Adds a stream key to the process-wide register, trimmed of white space:
// the key as given and its percent-encoded forms (as it appears inside an
// address). A key of any length counts (a short key is still a secret); an
// empty one and one already held are not added. The destinations call it
// for every key when they are loaded and when they are saved.
void register_stream_key(std::string_view key);
void register_stream_keys(const std::vector<std::string>& keys);

// `message` with every registered key replaced by "[stream key]", the
// longest key first (so a key that contains another is masked whole), and
// the last path part of every full RTMP/RTMPS address (the key) masked too,
// registered or not.
std::string redact_stream_keys(std::string message);

// A day-log writer's entry: takes the line by reference, decides by its
// target whether to keep it, formats and queues it without waiting. Must
// never block and never call write_diag_log.
using DayLogHandoff = std::function<void(const DiagLine&)>;

// Installed by the broadcast-log and service-log writers when they start.
void set_broadcast_log_handoff(DayLogHandoff handoff);
void set_service_log_handoff(DayLogHandoff handoff);

// Called by write_diag_log for every line; no-ops until a writer installed itself.
void forward_to_broadcast_log(const DiagLine& line);
void service_log_accepts(const DiagLine& line);

// Targets each day log takes.
bool is_service_log_target(std::string_view target);
bool is_broadcast_log_target(std::string_view target);

// Folders the writers remembered when they started (each set at most once).
void set_broadcast_log_dir(const std::filesystem::path& dir);
void set_service_log_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> broadcast_log_dir();
std::optional<std::filesystem::path> service_log_dir();

// The day files of `dir` ("service-<YYYY-MM-DD>.log", a real date), newest
// first; an unreadable folder has none. Every other name is left alone.
struct ServiceDayFile {
  std::chrono::year_month_day date;
  std::filesystem::path path;
};
std::vector<ServiceDayFile> list_service_log_days(const std::filesystem::path& dir);
// The date of a day file's name, none for any other name.
std::optional<std::chrono::year_month_day> service_day_of_name(std::string_view name);
// "service-<YYYY-MM-DD>.log".
std::string service_day_file_name(std::chrono::year_month_day date);

// Total bytes of the service day logs "service-<YYYY-MM-DD>.log" in `dir`;
// none when the total is 0 or the folder cannot be listed.
std::optional<uint64_t> service_log_total_size(const std::filesystem::path& dir);

// Total bytes of "broadcast.log" and "broadcast.<1..4>.log" in `dir`; none when 0.
std::optional<uint64_t> broadcast_log_size(const std::filesystem::path& dir);

// The logs sent with a feedback report: gzip (level 6) of the requested
// logs' text, made in memory.
inline constexpr uint64_t LOG_BUNDLE_MAX_BYTES = 9'437'184;
struct LogBundle {
  std::string bytes;
  std::string file_name;  // "service-log.log.gz", "broadcast-log.log.gz" or "vantora-logs.log.gz"
};

// The newest day files (up to 20 MiB, at least one) and broadcast files,
// tried in smaller selections until the bundle fits LOG_BUNDLE_MAX_BYTES;
// none when nothing is there to send or nothing fits. Blocks: reads and
// compresses files.
std::optional<LogBundle> export_log_bundle(const std::optional<std::filesystem::path>& service_dir,
                                           const std::optional<std::filesystem::path>& broadcast_dir);
// export_log_bundle with the folders the writers remembered, each only when asked for.
std::optional<LogBundle> export_logs_task(bool include_service_log, bool include_broadcast_log);

}  // namespace vantora
