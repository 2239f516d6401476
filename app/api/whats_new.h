#pragma once
// What's new: whats-new.json in the app data folder keeps the version last
// seen and the notes of an update the program installed itself, so the
// notes are shown once on the new version. Every change is read, made and
// written under one lock, the file replaced whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.h"

namespace vantora::state {
class AppState;
}

namespace vantora::api {

inline constexpr const char* WHATS_NEW_FILE = "whats-new.json";

struct WhatsNew {
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const WhatsNew&) const = default;
};
VANTORA_RECORD(WhatsNew);

struct VersionRecord {
  std::optional<std::string> last_seen;
  std::optional<WhatsNew> pending;
  bool operator==(const VersionRecord&) const = default;
};
VANTORA_RECORD(VersionRecord);

// Up to three numbers split at '.', '-' and '+'; a piece that is not a
// number counts as 0. Compared piece by piece, the shorter key smaller.
std::vector<uint64_t> version_key(std::string_view version);

std::optional<std::filesystem::path> whats_new_path(state::AppState& state);
// The stored record; the empty record for a missing, unreadable or invalid file.
VersionRecord load_version_record(const std::optional<std::filesystem::path>& path);
// The file's exact text for a record.
std::string version_record_text(const VersionRecord& record);
// Replaces the file; a failure is logged ("could not save whats-new.json: …").
void save_version_record(const std::optional<std::filesystem::path>& path, const VersionRecord& record);
VersionRecord mark_version_seen(const VersionRecord& record, std::string_view running);

// The command bodies; `running` is the program's version.
std::optional<WhatsNew> app_whats_new(state::AppState& state, std::string_view running);
void app_whats_new_seen(state::AppState& state, std::string_view running);
void record_pending_whats_new(state::AppState& state, std::string_view running, const std::string& version,
                              const std::optional<std::string>& notes);

}  // namespace vantora::api
