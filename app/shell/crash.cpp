#include "app/shell/crash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/shell/build_info.h"
#include "app/shell/text.h"

namespace vantora {
namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

std::string os_error_text(int err) { return std::strerror(err); }

// Writes all of `text` to a new file at `path`, readable by the user alone
// (it holds diagnostic lines); EEXIST when the name is taken.
int write_new_file(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return err;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return err;
  }
  return 0;
}

std::vector<std::string> report_names(const fs::path& folder, bool& listed) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  listed = !ec;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_crash_report_name(name)) names.push_back(std::move(name));
  }
  return names;
}

void print_panic(const base::PanicInfo& p) {
  std::fprintf(stderr, "thread '%s' panicked%s%s: %s\n", p.thread_name.c_str(), p.location.empty() ? "" : " at ",
               p.location.c_str(), p.message.c_str());
}

thread_local bool t_in_hook = false;

[[noreturn]] void on_terminate() {
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    if (auto e = std::current_exception()) {
      base::report_panic(e);
    } else {
      base::PanicInfo info{base::current_thread_name(), "terminate called without an active exception", ""};
      crash_reporter().on_panic(info);
      print_panic(info);
    }
  }
  std::abort();
}

}  // namespace

bool is_crash_report_name(std::string_view name) {
  return name.size() >= 6 && name.starts_with("crash-") && name.ends_with(".log") && is_valid_utf8(name);
}

uint64_t crash_time_from_name(std::string_view name) {
  if (!name.starts_with("crash-")) return 0;
  std::string_view rest = name.substr(6);
  rest = rest.substr(0, rest.find('-'));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return 0;
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (ec != std::errc() || ptr != rest.data() + rest.size()) return 0;
  return v;
}

std::optional<CrashReportInfo> crash_report_info(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  std::string name = path.filename().string();
  if (!is_valid_utf8(name)) return std::nullopt;
  CrashReportInfo info;
  info.path = utf8_lossy(path.string());
  info.at = crash_time_from_name(name);
  info.name = std::move(name);
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  info.bytes = ec ? 0 : std::min<uint64_t>(size, CRASH_REPORT_MAX_BYTES);
  return info;
}

nlohmann::ordered_json crash_report_info_json(const CrashReportInfo& info) {
  nlohmann::ordered_json j;
  j["path"] = info.path;
  j["name"] = info.name;
  j["at"] = info.at;
  j["bytes"] = info.bytes;
  return j;
}

CrashReporter::CrashReporter(std::shared_ptr<base::Clock> clock) : clock_(std::move(clock)) {}

int64_t CrashReporter::now_ms() const {
  int64_t ms = clock_->unix_ms();
  return ms < 0 ? 0 : ms;
}

bool CrashReporter::open_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    write_diag_log("crash", fmt::format("crash reports unavailable: cannot create {}: {}", path_text(folder),
                                        ec.message()),
                   "error");
    return false;
  }
  write_diag_log("crash", fmt::format("crash reports \xE2\x86\x92 {}", path_text(folder)), "info");
  std::lock_guard<std::mutex> l(folder_mutex_);
  if (!folder_) folder_ = folder;
  return true;
}

std::optional<fs::path> CrashReporter::folder() const {
  std::lock_guard<std::mutex> l(folder_mutex_);
  return folder_;
}

std::string CrashReporter::report_text(std::string_view kind, std::string_view body,
                                       const std::vector<DiagLine>& lines, int64_t time_ms) {
  uint64_t repeats = repeats_.exchange(0);
  std::string out;
  out.reserve(4096 + 96 * lines.size());
  out += "Vantora crash report\n";
  out += fmt::format("kind: {}\n", kind);
  out += fmt::format("app: {} ({})\n", APP_VERSION, OS_ARCH_TEXT);
  out += fmt::format("at: {} (unix ms)\n", time_ms < 0 ? 0 : time_ms);
  if (repeats != 0) out += fmt::format("repeats of the previous panic suppressed since its report: {}\n", repeats);
  out += "\n";
  out += truncate_chars(body, CRASH_BODY_MAX_CHARS);
  out += "\n\n";
  out += fmt::format("--- last {} diagnostics, oldest first ---\n", lines.size());
  for (const auto& line : lines) {
    out += fmt::format("{} [{}][{}] {}\n", line.ts, line.level, line.tag, truncate_chars(line.msg, CRASH_LINE_MAX_CHARS));
  }
  return truncate_with_marker(out, CRASH_REPORT_MAX_BYTES);
}

Result<fs::path> CrashReporter::write_report(const fs::path& folder, std::string_view kind, std::string_view text,
                                             int64_t time_ms) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::io(ec.message()));
  std::string stem = fmt::format("crash-{:013}-{}", time_ms < 0 ? 0 : time_ms, kind);
  // Created exclusively: two reports of one millisecond must both survive.
  for (int suffix = 1; suffix <= 99; ++suffix) {
    std::string name = suffix == 1 ? stem + ".log" : fmt::format("{}-{}.log", stem, suffix);
    fs::path path = folder / name;
    int err = write_new_file(path, text);
    if (err == EEXIST) continue;
    if (err != 0) return fail(AppError::io(os_error_text(err)));
    prune(folder, name);
    return path;
  }
  return fail(AppError::io(fmt::format("every report name of {} is taken", stem)));
}

void CrashReporter::prune(const fs::path& folder, const std::string& new_name) {
  std::optional<std::string> keep;
  {
    std::unique_lock<std::mutex> l(prune_mutex_, std::try_to_lock);
    if (l.owns_lock()) {
      if (!protected_name_ && is_valid_utf8(new_name)) protected_name_ = new_name;
      keep = protected_name_;
    }
  }
  bool listed = false;
  std::vector<std::string> names = report_names(folder, listed);
  if (!listed) return;
  if (keep) std::erase(names, *keep);
  std::sort(names.begin(), names.end());
  if (names.size() <= CRASH_REPORTS_KEPT) return;
  for (size_t i = 0; i + CRASH_REPORTS_KEPT < names.size(); ++i) {
    std::error_code ec;
    fs::remove(folder / names[i], ec);
  }
}

void CrashReporter::on_panic(const base::PanicInfo& panic) {
  // A panic inside the hook itself (or a terminate while it runs) must not
  // recurse into another report.
  if (t_in_hook) return;
  t_in_hook = true;
  try {
    const std::string& message = panic.message.empty() ? std::string("non-string panic payload") : panic.message;
    std::string location = panic.location.empty() ? std::string("unknown") : panic.location;
    std::string signature = location + "|" + message;
    bool repeat = false;
    {
      std::unique_lock<std::mutex> l(signature_mutex_, std::try_to_lock);
      if (l.owns_lock() && last_signature_ == signature) repeat = true;
    }
    auto dir = folder();
    if (repeat) {
      repeats_.fetch_add(1);
    } else if (dir) {
      std::string body = fmt::format("panic: {}\nlocation: {}\nthread: {}", message, location, panic.thread_name);
      int64_t time = now_ms();
      // The ring may be held by this very thread (a panic inside the log).
      std::vector<DiagLine> lines = recent_diag_lines_nowait();
      uint64_t before = repeats_.load();
      std::string text = report_text("panic", body, lines, time);
      if (write_report(*dir, "panic", text, time)) {
        // Only a written report makes later repeats silent.
        std::unique_lock<std::mutex> l(signature_mutex_, std::try_to_lock);
        if (l.owns_lock()) last_signature_ = signature;
      } else {
        repeats_.fetch_add(before);  // the count still belongs in the next report
      }
    }
  } catch (...) {
  }
  t_in_hook = false;
}

std::optional<fs::path> CrashReporter::record_frontend_crash(std::string_view message,
                                                             std::optional<std::string_view> stack) {
  auto dir = folder();
  if (!dir) return std::nullopt;
  std::string body = fmt::format("frontend: {}", message);
  if (stack && !trim_unicode(*stack).empty()) {
    body += "\n";
    body += *stack;
  }
  int64_t time = now_ms();
  std::string text = report_text("frontend", body, recent_diag_lines(), time);
  auto written = write_report(*dir, "frontend", text, time);
  if (!written) return std::nullopt;
  return *written;
}

std::optional<fs::path> CrashReporter::latest_crash_report() const {
  auto dir = folder();
  if (!dir) return std::nullopt;
  bool listed = false;
  std::vector<std::string> names = report_names(*dir, listed);
  if (names.empty()) return std::nullopt;
  return *dir / *std::max_element(names.begin(), names.end());
}

void CrashReporter::remove_crash_report(const fs::path& path) {
  auto dir = folder();
  if (!dir) return;
  std::string name = path.filename().string();
  if (!is_crash_report_name(name)) return;
  for (const auto& part : path) {
    if (part == "..") return;
  }
  // Component by component, so "a//b" and "a/./b" name the same folder.
  auto components = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      std::string s = part.string();
      if (s.empty() || s == ".") continue;
      out.push_back(std::move(s));
    }
    return out;
  };
  if (components(path.parent_path()) != components(*dir)) return;
  std::error_code ec;
  fs::remove(path, ec);
  {
    std::unique_lock<std::mutex> l(signature_mutex_, std::try_to_lock);
    if (l.owns_lock()) last_signature_.reset();
  }
  std::unique_lock<std::mutex> l(prune_mutex_, std::try_to_lock);
  if (l.owns_lock() && protected_name_ == name) protected_name_.reset();
}

CrashReporter& crash_reporter() {
  static CrashReporter* reporter = new CrashReporter();  // never destroyed: hooks may run during exit
  return *reporter;
}

void check_previous_crash(const fs::path& folder, base::PanicHook previous) {
  auto& reporter = crash_reporter();
  if (!reporter.open_folder(folder)) return;
  if (auto previous = reporter.latest_crash_report()) {
    write_diag_log("crash", fmt::format("a crash report from a previous run is on disk: {}", path_text(*previous)),
                   "warn");
  }
  base::set_panic_hook([previous = std::move(previous)](const base::PanicInfo& p) {
    crash_reporter().on_panic(p);
    if (previous) {
      previous(p);
    } else {
      print_panic(p);
    }
  });
  std::set_terminate(&on_terminate);
}

std::optional<fs::path> record_frontend_crash(std::string_view message, std::optional<std::string_view> stack) {
  return crash_reporter().record_frontend_crash(message, stack);
}
std::optional<fs::path> latest_crash_report() { return crash_reporter().latest_crash_report(); }
void remove_crash_report(const fs::path& path) { crash_reporter().remove_crash_report(path); }
std::string crash_report_text(std::string_view kind, std::string_view body, const std::vector<DiagLine>& lines,
                              int64_t time_ms) {
  return crash_reporter().report_text(kind, body, lines, time_ms);
}
Result<fs::path> write_crash_report(const fs::path& folder, std::string_view kind, std::string_view text,
                                    int64_t time_ms) {
  return crash_reporter().write_report(folder, kind, text, time_ms);
}

}  // namespace vantora
