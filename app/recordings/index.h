#pragma once
// recordings.db: for each recording file, when it started and the points the
// operator marked while it ran; and the side files of older recordings
// ("<stem>.start.json", "<stem>.markers.json", "<stem>.markers.json.tmp")
// that the start-up pass folds into it. Every index operation answers
// yes/no and logs its own failure under "broadcast"; none stops a recording.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data_home/data_home.h"
#include "app/data_home/securing.h"
#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::recordings {

inline constexpr const char* RECORDINGS_DB_FILE = "recordings.db";
// The word every recording's file name starts with.
inline constexpr const char* RECORDING_NAME_PREFIX = "Vantora ";

struct RecordingPoint {
  std::string label;
  int64_t ts_ms = 0;
  bool operator==(const RecordingPoint&) const = default;
};

struct RecordingSideFiles {
  std::optional<int64_t> started_at_ms = {};
  std::string key = {};
  std::filesystem::path start_file = {};
  std::filesystem::path markers_file = {};
  std::filesystem::path markers_tmp_file = {};
  std::optional<std::vector<RecordingPoint>> markers = {};
  std::optional<std::vector<RecordingPoint>> markers_tmp = {};
};

// The one place recordings.db is opened: in `home` (made when missing, keyed
// when the home is locked), WAL, then the tables.
Result<db::Connection> open_recordings_db(const data_home::DataHome& home);

// A recording's row with this start time, its earlier points gone.
// The index's connection held for the data-securing pass: no index write
// runs until the pass lets go, and a drop closes the connection so the next
// write opens the new home.
std::unique_ptr<data_home::HeldConnection> hold_recordings_for_securing();

bool recording_index_begin(const std::string& key, int64_t started_at_ms);
bool recording_index_add_point(const std::string& key, int64_t ts_ms, const std::string& label);
// The points, then (only when that worked) the row.
bool recording_index_forget(const std::string& key);
// A recording as the index holds it, for the list of past recordings.
struct IndexedRecording {
  std::string key;  // the file's path
  std::optional<int64_t> started_at_ms;
  int64_t points = 0;
  bool operator==(const IndexedRecording&) const = default;
};
inline constexpr size_t MAX_LISTED_RECORDINGS = 500;
// Newest first (by start time, then by path), at most MAX_LISTED_RECORDINGS;
// none when the index cannot be read.
std::optional<std::vector<IndexedRecording>> recording_index_list();
bool recording_index_has(const std::string& key);
// The row and its points move to the renamed file's key.
bool recording_index_rename(const std::string& from, const std::string& to);
// Start time kept when the row has one; points only for a key that has none.
bool recording_index_import_side_files(const RecordingSideFiles& side);

// The file's path with links resolved when it can be opened, else the path
// as given; as text, invalid sequences replaced.
std::string recording_key_path(const std::filesystem::path& path);

// The points of one marker file; none when it is missing, unreadable, not
// JSON, not an array, or when any one element is not {tsMs ≥ 0, label}.
std::optional<std::vector<RecordingPoint>> read_markers_file(const std::filesystem::path& path);
// The side files of the recording "<stem>.<ext>"; none when none exists.
std::optional<RecordingSideFiles> read_recording_side_files(const std::filesystem::path& media);
// The recordings of `folder` (not its subfolders) with at least one side
// file, whose stem starts with RECORDING_NAME_PREFIX: sorted, each once.
std::vector<std::filesystem::path> list_recordings_sorted(const std::filesystem::path& folder);

}  // namespace vantora::recordings
