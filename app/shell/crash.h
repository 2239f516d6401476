#pragma once
// Crash reports: every panic is written as a plain-text report in the crash
// folder, with the newest diagnostic lines; a repeat of the last panic is only
// counted. The user interface records its own render crashes the same way.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/base/clock.h"
#include "app/base/panic.h"
#include "app/shell/error.h"
#include "app/shell/log.h"

namespace vantora {

inline constexpr size_t CRASH_REPORT_MAX_BYTES = 524288;
inline constexpr size_t CRASH_BODY_MAX_CHARS = 16000;
inline constexpr size_t CRASH_LINE_MAX_CHARS = 2000;
inline constexpr size_t CRASH_REPORTS_KEPT = 5;

struct CrashReportInfo {
  std::string path;
  std::string name;
  uint64_t at = 0;     // time read from the name, 0 when it does not read
  uint64_t bytes = 0;  // capped at CRASH_REPORT_MAX_BYTES

  bool operator==(const CrashReportInfo&) const = default;
};

// {path, name, at, bytes} in that order.
nlohmann::ordered_json crash_report_info_json(const CrashReportInfo& info);

// A file name that begins with "crash-" and ends with ".log", valid UTF-8.
bool is_crash_report_name(std::string_view name);

// The time part of a report name ("crash-<at>-…"), 0 when it does not read.
uint64_t crash_time_from_name(std::string_view name);

// Info of the report at `path`; none when it has no file name or the name is
// not valid UTF-8.
std::optional<CrashReportInfo> crash_report_info(const std::filesystem::path& path);

// One reporter owns the state of a run: the remembered folder, the last
// panic signature, the repeat counter and the protected (first) report. The
// program uses the process-wide one; tests make their own.
class CrashReporter {
 public:
  explicit CrashReporter(std::shared_ptr<base::Clock> clock = base::system_clock());

  // Creates the folder and remembers it (a folder already remembered stays).
  // Logs as the start-up check does; false when the folder cannot be created.
  bool open_folder(const std::filesystem::path& folder);
  std::optional<std::filesystem::path> folder() const;

  // The crash hook's work for one panic. Never throws, never waits on a lock.
  void on_panic(const base::PanicInfo& panic);

  std::optional<std::filesystem::path> record_frontend_crash(std::string_view message,
                                                             std::optional<std::string_view> stack);
  std::optional<std::filesystem::path> latest_crash_report() const;
  void remove_crash_report(const std::filesystem::path& path);

  // Report text; takes and resets the repeat counter.
  std::string report_text(std::string_view kind, std::string_view body, const std::vector<DiagLine>& lines,
                          int64_t time_ms);

  // Writes `text` under a fresh name (never over another report) and prunes.
  Result<std::filesystem::path> write_report(const std::filesystem::path& folder, std::string_view kind,
                                             std::string_view text, int64_t time_ms);

  uint64_t repeat_count() const { return repeats_.load(); }

 private:
  int64_t now_ms() const;
  void prune(const std::filesystem::path& folder, const std::string& new_name);

  std::shared_ptr<base::Clock> clock_;
  mutable std::mutex folder_mutex_;
  std::optional<std::filesystem::path> folder_;
  std::mutex signature_mutex_;  // only ever try-locked
  std::optional<std::string> last_signature_;
  std::atomic<uint64_t> repeats_{0};
  std::mutex prune_mutex_;  // only ever try-locked
  std::optional<std::string> protected_name_;
};

// The process-wide reporter.
CrashReporter& crash_reporter();

// Start-up: creates and remembers the crash folder, announces a report left
// by an earlier run, and installs the crash hook as the panic hook, plus a
// terminate handler so that a terminate also leaves a report. Every panic is
// then handed on to `previous` (the hook the caller had installed; the panic
// module cannot hand it back), or printed to standard error when there is none.
void check_previous_crash(const std::filesystem::path& folder, base::PanicHook previous = {});

// The process-wide reporter's operations.
std::optional<std::filesystem::path> record_frontend_crash(std::string_view message,
                                                           std::optional<std::string_view> stack);
std::optional<std::filesystem::path> latest_crash_report();
void remove_crash_report(const std::filesystem::path& path);
std::string crash_report_text(std::string_view kind, std::string_view body, const std::vector<DiagLine>& lines,
                              int64_t time_ms);
Result<std::filesystem::path> write_crash_report(const std::filesystem::path& folder, std::string_view kind,
                                                 std::string_view text, int64_t time_ms);

}  // namespace vantora
