#include "app/shell/day_log.h"

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/base/mutex.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora {
namespace {

// Never destroyed: threads may still log while the process exits.
base::Mutex<std::vector<std::string>>& stream_keys() {
  static auto* keys = new base::Mutex<std::vector<std::string>>("stream key register");
  return *keys;
}

std::atomic<std::shared_ptr<const DayLogHandoff>>& broadcast_handoff() {
  static auto* h = new std::atomic<std::shared_ptr<const DayLogHandoff>>();
  return *h;
}
std::atomic<std::shared_ptr<const DayLogHandoff>>& service_handoff() {
  static auto* h = new std::atomic<std::shared_ptr<const DayLogHandoff>>();
  return *h;
}

struct OnceDir {
  std::mutex m;
  std::optional<std::filesystem::path> dir;
  void fill(const std::filesystem::path& p) {
    std::lock_guard<std::mutex> l(m);
    if (!dir) dir = p;
  }
  std::optional<std::filesystem::path> get() {
    std::lock_guard<std::mutex> l(m);
    return dir;
  }
};
OnceDir& broadcast_dir_slot() {
  static OnceDir d;
  return d;
}
OnceDir& service_dir_slot() {
  static OnceDir d;
  return d;
}

void install(std::atomic<std::shared_ptr<const DayLogHandoff>>& slot, DayLogHandoff h) {
  slot.store(h ? std::make_shared<const DayLogHandoff>(std::move(h)) : nullptr);
}

void hand_to(std::atomic<std::shared_ptr<const DayLogHandoff>>& slot, const DiagLine& line) {
  if (auto h = slot.load()) {
    try {
      (*h)(line);
    } catch (...) {
      // A day log that fails loses its line, never the caller's work.
    }
  }
}

uint64_t size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

bool is_service_day_log_name(std::string_view name) {
  // service-YYYY-MM-DD.log
  if (name.size() != 22 || !name.starts_with("service-") || !name.ends_with(".log")) return false;
  std::string_view date = name.substr(8, 10);
  for (size_t i = 0; i < date.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : !std::isdigit(static_cast<unsigned char>(date[i]))) return false;
  }
  return true;
}

}  // namespace

void register_stream_key(std::string_view key) {
  std::string_view trimmed = trim_unicode(key);
  if (utf8_length(trimmed) < 6) return;
  auto guard = stream_keys().lock_ignoring_poison();
  for (const auto& k : *guard) {
    if (k == trimmed) return;
  }
  guard->emplace_back(trimmed);
}

std::string redact_stream_keys(std::string message) {
  auto guard = stream_keys().lock_ignoring_poison();
  for (const auto& key : *guard) {
    size_t at = message.find(key);
    if (at == std::string::npos) continue;
    std::string out;
    size_t pos = 0;
    for (; at != std::string::npos; at = message.find(key, pos)) {
      out.append(message, pos, at - pos);
      out += "[stream key]";
      pos = at + key.size();
    }
    out.append(message, pos);
    message = std::move(out);
  }
  return message;
}

void set_broadcast_log_handoff(DayLogHandoff handoff) { install(broadcast_handoff(), std::move(handoff)); }
void set_service_log_handoff(DayLogHandoff handoff) { install(service_handoff(), std::move(handoff)); }

void forward_to_broadcast_log(const DiagLine& line) {
  if (is_broadcast_log_target(line.tag)) hand_to(broadcast_handoff(), line);
}
void service_log_accepts(const DiagLine& line) {
  if (is_service_log_target(line.tag)) hand_to(service_handoff(), line);
}

bool is_service_log_target(std::string_view t) {
  return t == "stt" || t == "token" || t == "sidecar" || t == "pipeline" || t == "scripture";
}

bool is_broadcast_log_target(std::string_view t) {
  return t == "ndi" || t == "perf" || t == "vcam" || t == "audio" || t == "output" || t == "ndi-ext" ||
         t == "broadcast" || t == "ndi-output" || t == "room-sound";
}

void set_broadcast_log_dir(const std::filesystem::path& dir) { broadcast_dir_slot().fill(dir); }
void set_service_log_dir(const std::filesystem::path& dir) { service_dir_slot().fill(dir); }
std::optional<std::filesystem::path> broadcast_log_dir() { return broadcast_dir_slot().get(); }
std::optional<std::filesystem::path> service_log_dir() { return service_dir_slot().get(); }

std::optional<uint64_t> service_log_total_size(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  uint64_t total = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (is_service_day_log_name(it->path().filename().string())) total += size_or_zero(it->path());
  }
  if (total == 0) return std::nullopt;
  return total;
}

std::optional<uint64_t> broadcast_log_size(const std::filesystem::path& dir) {
  uint64_t total = size_or_zero(dir / "broadcast.log");
  for (int n = 1; n <= 4; ++n) total += size_or_zero(dir / ("broadcast." + std::to_string(n) + ".log"));
  if (total == 0) return std::nullopt;
  return total;
}

namespace {

constexpr uint64_t BUNDLE_DAY_FILES_BYTES = 20'971'520;

// Day files, newest first.
std::vector<std::filesystem::path> service_day_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (is_service_day_log_name(utf8_lossy(it->path().filename().string()))) files.push_back(it->path());
  }
  // The names carry the date, so the names sort by day.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.filename() > b.filename(); });
  return files;
}

std::filesystem::path broadcast_file(const std::filesystem::path& dir, int index) {
  return dir / (index == 0 ? std::string("broadcast.log") : "broadcast." + std::to_string(index) + ".log");
}

void append_log_file(std::string& out, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return;
  std::string text = utf8_lossy(content.str());
  out += "===== " + utf8_lossy(file.filename().string()) + " =====\n";
  out += text;
  if (!text.ends_with('\n')) out += '\n';
}

std::optional<std::string> gzip_level6(const std::string& text) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

std::optional<LogBundle> export_log_bundle(const std::optional<std::filesystem::path>& service_dir,
                                           const std::optional<std::filesystem::path>& broadcast_dir) {
  const auto days = service_dir ? service_day_files(*service_dir) : std::vector<std::filesystem::path>{};
  int l = 0;
  uint64_t total = 0;
  for (const auto& f : days) {
    total += size_or_zero(f);
    if (total > BUNDLE_DAY_FILES_BYTES) break;
    ++l;
  }
  if (!days.empty()) l = std::max(l, 1);
  int k = 0;
  if (broadcast_dir) {
    for (int i = 0; i < 5; ++i)
      if (size_or_zero(broadcast_file(*broadcast_dir, i)) > 0) k = i + 1;
  }

  std::vector<std::pair<int, int>> attempts;
  for (int b = k; b >= 1; --b) attempts.emplace_back(l, b);
  if (k >= 1)
    for (int d = l - 1; d >= 1; --d) attempts.emplace_back(d, 1);
  for (int d = l; d >= 1; --d) attempts.emplace_back(d, 0);

  for (const auto& [d, b] : attempts) {
    std::string text;
    if (service_dir) {
      auto now = service_day_files(*service_dir);
      const size_t take = std::min<size_t>(static_cast<size_t>(d), now.size());
      for (size_t i = take; i-- > 0;) append_log_file(text, now[i]);
    }
    if (broadcast_dir && b > 0) {
      std::string part;
      // A rotation during the read shrinks broadcast.log: read again, twice at most.
      for (int round = 0; round < 3; ++round) {
        part.clear();
        const uint64_t before = size_or_zero(broadcast_file(*broadcast_dir, 0));
        for (int i = b - 1; i >= 0; --i) append_log_file(part, broadcast_file(*broadcast_dir, i));
        if (size_or_zero(broadcast_file(*broadcast_dir, 0)) >= before) break;
      }
      text += part;
    }
    if (text.empty()) continue;
    auto gz = gzip_level6(text);
    if (!gz) return std::nullopt;
    if (gz->size() <= LOG_BUNDLE_MAX_BYTES) {
      std::string name = d == 0 ? "broadcast-log.log.gz" : b == 0 ? "service-log.log.gz" : "vantora-logs.log.gz";
      return LogBundle{std::move(*gz), std::move(name)};
    }
  }
  return std::nullopt;
}

std::optional<LogBundle> export_logs_task(bool include_service_log, bool include_broadcast_log) {
  return export_log_bundle(include_service_log ? service_log_dir() : std::nullopt,
                           include_broadcast_log ? broadcast_log_dir() : std::nullopt);
}

}  // namespace vantora
