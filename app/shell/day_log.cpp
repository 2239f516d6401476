#include "app/shell/day_log.h"

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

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

}  // namespace vantora
