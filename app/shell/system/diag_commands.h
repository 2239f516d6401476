#pragma once
// Bodies of the diagnostic and platform commands. The command table reads
// the arguments by key and answers these results as JSON (the *_json helpers
// give the answer objects with their keys in order).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/shell/crash.h"
#include "app/shell/error.h"
#include "app/shell/log.h"
#include "platform/uri_launcher.h"

namespace vantora {

// Longest front-end text kept in one diagnostic line or report; longer ones
// are cut on a character boundary.
inline constexpr size_t FRONTEND_TEXT_MAX_BYTES = 64 * 1024;
// Longest address `open_external` hands to the system.
inline constexpr size_t EXTERNAL_URL_MAX_BYTES = 8192;

struct PlatformInfo {
  std::string os;
  std::string arch;
  std::string label;

  bool operator==(const PlatformInfo&) const = default;
};

// `app_platform`: {os, arch, label}.
PlatformInfo app_platform();
nlohmann::ordered_json platform_info_json(const PlatformInfo& info);

// `diag_get_logs`: the ring, oldest first, as a JSON array of lines.
nlohmann::ordered_json diag_get_logs();

// The level a page's line is logged at: "info", "warn" or "error" (any
// case; "warning" is "warn"), "info" for anything else or none.
std::string_view frontend_level(std::optional<std::string_view> level);

// `diag_log_js` {tag, msg, level?}: one line at frontend_level(level).
void diag_log_js(std::string_view tag, std::string_view msg, std::optional<std::string_view> level);

// `crash_record_frontend` {message, stack?}: the written report's path, or
// none (no crash folder this run, or the write failed).
std::optional<std::string> crash_record_frontend(std::string_view message, std::optional<std::string_view> stack);

// `crash_latest_report`: the newest report, or none.
std::optional<CrashReportInfo> crash_latest_report();

// `open_external` {url}: only addresses beginning exactly "http://" or
// "https://" are handed to the default browser.
Result<void> open_external(std::string_view url, platform::UriLauncher& launcher = *platform::gio_uri_launcher());

// `open_windows_update`: this system has no update settings page to open.
Result<void> open_windows_update();

// `diag_open_log_folder`: opens the logs folder in the file manager.
Result<void> diag_open_log_folder(platform::UriLauncher& launcher = *platform::gio_uri_launcher());

// `diag_service_log_size` and `diag_broadcast_log_size`: bytes, or none when
// the folder is not known or the logs are empty.
std::optional<uint64_t> diag_service_log_size();
std::optional<uint64_t> diag_broadcast_log_size();

}  // namespace vantora
