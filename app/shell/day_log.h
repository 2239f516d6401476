#pragma once
// What the diagnostic log hands to the service and broadcast day logs, and
// the register of stream keys that never reach any log. The day-log writers
// (transcript history) install themselves here; until then lines only reach
// the ring and the event.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

struct DiagLine;

// Adds a stream key to the process-wide register: trimmed; fewer than 6
// characters after trimming is ignored; a key already held is not added again.
void register_stream_key(std::string_view key);

// `message` with every registered key replaced by "[stream key]", keys tried
// in the order they were registered.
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
