#include "app/shell/system/diag_commands.h"

#include <nlohmann/json.hpp>

#include "app/shell/build_info.h"
#include "app/shell/day_log.h"
#include "app/shell/text.h"

namespace vantora {
namespace {

std::string bounded(std::string_view text) { return truncate_with_marker(text, FRONTEND_TEXT_MAX_BYTES); }

}  // namespace

PlatformInfo app_platform() {
  std::string os(OS_DISPLAY_NAME);
  std::string arch(ARCH_SHORT);
  return {os, arch, os + " \xC2\xB7 " + arch};
}

nlohmann::ordered_json platform_info_json(const PlatformInfo& info) {
  nlohmann::ordered_json j;
  j["os"] = info.os;
  j["arch"] = info.arch;
  j["label"] = info.label;
  return j;
}

nlohmann::ordered_json diag_get_logs() {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& line : recent_diag_lines()) out.push_back(diag_line_json(line));
  return out;
}

std::string_view frontend_level(std::optional<std::string_view> level) {
  // The page's words reach the day logs' bracket: only the known levels do,
  // anything else is logged as "info".
  if (!level) return "info";
  for (std::string_view known : {"info", "warn", "error"})
    if (equal_ignoring_ascii_case(*level, known)) return known;
  if (equal_ignoring_ascii_case(*level, "warning")) return "warn";
  return "info";
}

void diag_log_js(std::string_view tag, std::string_view msg, std::optional<std::string_view> level) {
  write_diag_log(tag, bounded(msg), frontend_level(level));
}

std::optional<std::string> crash_record_frontend(std::string_view message, std::optional<std::string_view> stack) {
  std::string text = bounded(message);
  write_diag_log("crash", "frontend render crash: " + text, "error");
  std::optional<std::string> kept_stack;
  if (stack) kept_stack = bounded(*stack);
  auto path = record_frontend_crash(text, kept_stack ? std::optional<std::string_view>(*kept_stack) : std::nullopt);
  if (!path) return std::nullopt;
  return utf8_lossy(path->string());
}

std::optional<CrashReportInfo> crash_latest_report() {
  auto path = latest_crash_report();
  if (!path) return std::nullopt;
  return crash_report_info(*path);
}

Result<void> open_external(std::string_view url, platform::UriLauncher& launcher) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return fail(AppError::invalid_input("only http(s) URLs may be opened"));
  }
  if (url.size() > EXTERNAL_URL_MAX_BYTES) return fail(AppError::invalid_input("the address is too long"));
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    // Spaces and control characters have no place in an address and could
    // make the handler read one argument as two.
    if (u <= 0x20 || u == 0x7F) return fail(AppError::invalid_input("the address contains spaces or control characters"));
  }
  auto opened = launcher.open_uri(std::string(url));
  if (!opened) return fail(AppError::msg("could not open URL: " + opened.error()));
  return {};
}

Result<void> open_windows_update() {
  return fail(AppError::msg("could not open the system update settings: " + std::string(OS_DISPLAY_NAME) +
                            " has no update settings page"));
}

Result<void> diag_open_log_folder(platform::UriLauncher& launcher) {
  auto dir = broadcast_log_dir();
  if (!dir) return fail(AppError::msg("The broadcast log is not available on this computer."));
  std::string folder = utf8_lossy(dir->string());
  std::string uri = platform::file_uri(*dir);
  if (uri.empty()) return fail(AppError::msg("Could not open " + folder + ": not an absolute path"));
  auto opened = launcher.open_uri(uri);
  if (!opened) return fail(AppError::msg("Could not open " + folder + ": " + opened.error()));
  return {};
}

std::optional<uint64_t> diag_service_log_size() {
  auto dir = service_log_dir();
  if (!dir) return std::nullopt;
  return service_log_total_size(*dir);
}

std::optional<uint64_t> diag_broadcast_log_size() {
  auto dir = broadcast_log_dir();
  if (!dir) return std::nullopt;
  return broadcast_log_size(*dir);
}

}  // namespace vantora
