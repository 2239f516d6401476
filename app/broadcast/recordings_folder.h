#pragma once
// Where recordings go: the operator's chosen folder, else the default one,
// else "recordings" in the app-data folder, each proven writable first; the
// free space of the volume that holds it; and the names of new recordings.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/broadcast/buffered_file.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::broadcast {

namespace fs = std::filesystem;

inline constexpr const char* RECORDINGS_DIR_FILE = "recordings_dir.txt";
inline constexpr const char* WRITE_PROBE_FILE = ".vantora-write-check";
inline constexpr const char* UNWRITABLE_FOLDER_MESSAGE =
    "Vantora can't save files in that folder. Choose another one (a drive formatted for Windows is read-only on a "
    "Mac).";

// The folders a resolution starts from, given by the caller so tests set them.
struct RecordingPlaces {
  std::optional<fs::path> app_data_dir;
  std::optional<fs::path> videos_dir;  // the user's Videos folder, when the desktop names one
};

// The state's data folder and the desktop's Videos folder.
RecordingPlaces recording_places(state::AppState& state);

// Configuration error "app data dir not resolved" without one.
Result<fs::path> app_data_dir(const RecordingPlaces& places);

// Makes the folder (with its parents) and a probe file in it, then deletes
// the probe; true when the probe could be made.
bool recordings_write_check(const fs::path& folder);

// The folder the next recording goes to (made when missing).
Result<fs::path> resolve_recordings_folder(const RecordingPlaces& places);

// Null or blank: back to the default. Otherwise the trimmed path, once it
// passes the write check, becomes the choice. Answers the folder as resolved
// afterwards.
Result<fs::path> recordings_set_folder(const RecordingPlaces& places, const std::optional<std::string>& path);

// The mount points of /proc/self/mountinfo's text, in its order, with its
// octal escapes ("\040" for a space) undone.
std::vector<fs::path> mount_points_from_mountinfo(std::string_view text);
// Index of the mount point that holds `folder` (an absolute path): the
// longest that is a leading part of it, component by component; among
// equally long ones the last listed.
std::optional<size_t> volume_holding(const fs::path& folder, const std::vector<fs::path>& mount_points);
// The mount point of /proc/self/mountinfo that holds `folder` (made absolute,
// links resolved); nothing when none does.
std::optional<fs::path> mount_point_holding(const fs::path& folder);
// Free bytes of the volume that holds `folder`; nothing when no mounted
// volume does or it cannot be asked.
std::optional<uint64_t> free_bytes_of_volume_holding(const fs::path& folder);

// `recording_free_bytes`: the free bytes of the recordings folder's volume.
Result<std::optional<uint64_t>> recording_free_bytes(const RecordingPlaces& places);

// "Vantora 2025-03-09 10.30.05.mp4": the local time of `unix_ms`.
std::string recording_file_name(int64_t unix_ms, std::string_view ext);
// "rec_1741516205000": the prefix and the milliseconds (0 before the epoch).
std::string recording_id(std::string_view prefix, int64_t unix_ms);

struct NewRecordingFile {
  fs::path path;
  BufferedFile file;
};
// A new file for `name` in `folder`, made exclusively: a name already taken
// (by an earlier recording, or one started in the same second) becomes
// "<stem> (2).<ext>", "<stem> (3).<ext>" and so on, so no file is ever
// truncated.
Result<NewRecordingFile> create_recording_file(const fs::path& folder, const std::string& name);

}  // namespace vantora::broadcast
