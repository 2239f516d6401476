#include "app/api/whats_new.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "app/records/json.h"
#include "app/settings/store.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"

namespace vantora::api {

namespace fs = std::filesystem;
using records::field;

VANTORA_RECORD(WhatsNew) {
  static const records::RecordDesc<WhatsNew> d("WhatsNew", {
      field<&WhatsNew::version>("version"),
      field<&WhatsNew::notes>("notes"),
  });
  return d;
}

VANTORA_RECORD(VersionRecord) {
  static const records::RecordDesc<VersionRecord> d("VersionRecord", {
      field<&VersionRecord::last_seen>("lastSeen"),
      field<&VersionRecord::pending>("pending"),
  });
  return d;
}

namespace {

// Read, change and write happen under this, so two changes at once never
// overwrite each other.
std::mutex& record_lock() {
  static std::mutex m;
  return m;
}

uint64_t piece_number(std::string_view piece) {
  piece = trim_unicode(piece);
  if (piece.empty() || piece.size() > 20) return 0;
  uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return 0;  // too large
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::vector<uint64_t> version_key(std::string_view version) {
  std::vector<uint64_t> key;
  size_t start = 0;
  while (key.size() < 3) {
    const size_t end = version.find_first_of(".-+", start);
    key.push_back(piece_number(version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return key;
}

std::optional<fs::path> whats_new_path(state::AppState& state) {
  auto guard = state.data_dir.lock();
  if (!guard || !**guard) return std::nullopt;
  return ***guard / WHATS_NEW_FILE;
}

VersionRecord load_version_record(const std::optional<fs::path>& path) {
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad() || !is_valid_utf8(text.str())) return {};
  // Read from the text, so a key given twice makes the file invalid.
  auto record = records::from_json_text<VersionRecord>(text.str());
  return record ? *record : VersionRecord{};
}

std::string version_record_text(const VersionRecord& record) { return records::indent_json(records::to_json(record)); }

void save_version_record(const std::optional<fs::path>& path, const VersionRecord& record) {
  if (!path) return;
  auto written = settings::write_file_atomically(*path, version_record_text(record));
  if (!written)
    write_diag_log("app", std::string("could not save ") + WHATS_NEW_FILE + ": " + written.error().message, "warn");
}

VersionRecord mark_version_seen(const VersionRecord& record, std::string_view running) {
  VersionRecord next;
  next.last_seen = std::string(running);
  if (record.pending && version_key(record.pending->version) > version_key(running)) next.pending = record.pending;
  return next;
}

std::optional<WhatsNew> app_whats_new(state::AppState& state, std::string_view running) {
  const auto path = whats_new_path(state);
  std::lock_guard<std::mutex> l(record_lock());
  const VersionRecord record = load_version_record(path);
  const bool pending_is_running = record.pending && record.pending->version == running;
  if (!record.last_seen) {
    if (pending_is_running) return record.pending;
  } else if (version_key(running) > version_key(*record.last_seen)) {
    return WhatsNew{std::string(running), pending_is_running ? record.pending->notes : std::nullopt};
  }
  const VersionRecord next = mark_version_seen(record, running);
  if (next != record) save_version_record(path, next);
  return std::nullopt;
}

void app_whats_new_seen(state::AppState& state, std::string_view running) {
  const auto path = whats_new_path(state);
  std::lock_guard<std::mutex> l(record_lock());
  save_version_record(path, mark_version_seen(load_version_record(path), running));
}

void record_pending_whats_new(state::AppState& state, std::string_view running, const std::string& version,
                              const std::optional<std::string>& notes) {
  const auto path = whats_new_path(state);
  std::lock_guard<std::mutex> l(record_lock());
  VersionRecord record = load_version_record(path);
  if (!record.last_seen) record.last_seen = std::string(running);
  std::optional<std::string> kept;
  if (notes) {
    const std::string_view t = trim_unicode(*notes);
    if (!t.empty()) kept = std::string(t);
  }
  record.pending = WhatsNew{version, kept};
  save_version_record(path, record);
}

}  // namespace vantora::api
