#include "app/recordings/current.h"

#include <algorithm>
#include <mutex>

#include "app/base/file.h"

#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/shell/utilities.h"

namespace vantora::recordings {

namespace fs = std::filesystem;

namespace {

struct Current {
  std::mutex m;
  std::optional<std::string> key;
};
Current& current() {
  static auto* c = new Current();
  return *c;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

std::optional<fs::path> chosen_recordings_folder(const fs::path& app_data_dir) {
  auto file = base::RegularFile::open(app_data_dir / "recordings_dir.txt");
  if (!file) return std::nullopt;
  auto text = file->read_all(64 * 1024);
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return fs::path(std::string(trimmed));
}

fs::path default_recordings_folder(const fs::path& app_data_dir, const std::optional<fs::path>& videos_dir) {
  return videos_dir ? *videos_dir / "Vantora Recordings" : app_data_dir / "recordings";
}

std::string register_current_recording(const fs::path& path, const base::Clock& clock) {
  std::string key = recording_key_path(path);
  (void)recording_index_begin(key, std::max<int64_t>(0, clock.unix_ms()));
  std::lock_guard<std::mutex> lock(current().m);
  current().key = key;
  return key;
}

void clear_current_recording() {
  std::lock_guard<std::mutex> lock(current().m);
  current().key.reset();
}

void clear_current_recording_if(const std::string& key) {
  std::lock_guard<std::mutex> lock(current().m);
  if (current().key == key) current().key.reset();
}

std::optional<std::string> current_recording_key() {
  std::lock_guard<std::mutex> lock(current().m);
  return current().key;
}

void add_recording_point(int64_t ts_ms, const std::string& label) {
  // Held across the index call, so a marker never lands on a recording
  // that has just been cleared.
  std::lock_guard<std::mutex> lock(current().m);
  if (current().key) (void)recording_index_add_point(*current().key, ts_ms, label);
}

void delete_recording_side_files(const RecordingSideFiles& side) {
  if (side.markers) {
    remove_quietly(side.markers_file);
    remove_quietly(side.markers_tmp_file);
  } else if (side.markers_tmp) {
    remove_quietly(side.markers_tmp_file);
  }
  if (side.started_at_ms) remove_quietly(side.start_file);
}

std::vector<fs::path> side_file_folders(const fs::path& app_data_dir, const std::optional<fs::path>& videos_dir) {
  std::vector<fs::path> candidates;
  if (auto chosen = chosen_recordings_folder(app_data_dir)) candidates.push_back(*chosen);
  candidates.push_back(default_recordings_folder(app_data_dir, videos_dir));
  candidates.push_back(app_data_dir / "recordings");
  std::vector<fs::path> kept;
  for (auto& c : candidates) {
    std::error_code ec;
    if (!fs::is_directory(c, ec)) continue;
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const fs::path& k) { return same_path(k.string(), c.string()); });
    if (!seen) kept.push_back(std::move(c));
  }
  return kept;
}

size_t import_recording_side_files(const std::vector<fs::path>& folders, const std::function<bool()>& go_on) {
  size_t tidied = 0;
  for (const auto& folder : folders) {
    for (const auto& media : list_recordings_sorted(folder)) {
      if (go_on && !go_on()) break;
      auto side = read_recording_side_files(media);
      // Side files that give nothing usable are left alone, not counted as tidied.
      if (!side || (!side->started_at_ms && !side->markers && !side->markers_tmp)) continue;
      if (!recording_index_import_side_files(*side)) continue;
      delete_recording_side_files(*side);
      ++tidied;
    }
  }
  if (tidied > 0) write_diag_log("broadcast", "Tidied " + std::to_string(tidied) + " older recordings", "info");
  return tidied;
}

}  // namespace vantora::recordings
