#pragma once
// The recording markers go to, and the start-up pass over older recordings'
// side files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/recordings/index.h"

namespace vantora::recordings {

// A recording just created: entered in the index with the clock's time
// (0 before the epoch), then the one that receives markers. Answers its key.
std::string register_current_recording(const std::filesystem::path& path,
                                       const base::Clock& clock = *base::system_clock());
// No recording receives markers any more (the program's exit).
void clear_current_recording();
// A recording that ends stops the markers only when it is the one that
// receives them: another that started later and still runs keeps them.
void clear_current_recording_if(const std::string& key);
std::optional<std::string> current_recording_key();
// `recording_marker`: a point of the current recording; nothing without one.
void add_recording_point(int64_t ts_ms, const std::string& label);

// Deletes the side files that gave what was imported: "<stem>.markers.json"
// with its ".tmp" when it gave the points, else the ".tmp" alone when that
// did, and "<stem>.start.json" when it gave the start. Failures are ignored.
void delete_recording_side_files(const RecordingSideFiles& side);

// The operator's chosen recordings folder: "recordings_dir.txt" in the
// app-data folder, trimmed; nothing when it is missing, unreadable or blank.
std::optional<std::filesystem::path> chosen_recordings_folder(const std::filesystem::path& app_data_dir);
// "Vantora Recordings" in the Videos folder, or "recordings" in the app-data
// folder without one.
std::filesystem::path default_recordings_folder(const std::filesystem::path& app_data_dir,
                                                const std::optional<std::filesystem::path>& videos_dir);

// The folders older recordings may lie in, in this order and each once,
// those that exist: the chosen one ("recordings_dir.txt" in the app-data
// folder), the default ("Vantora Recordings" in the Videos folder, or
// "recordings" in the app-data folder without one), the fallback
// ("recordings" in the app-data folder).
std::vector<std::filesystem::path> side_file_folders(const std::filesystem::path& app_data_dir,
                                                     const std::optional<std::filesystem::path>& videos_dir);

// Imports and tidies the side files in `folders`; logs "Tidied <n> older
// recordings" when any was. Answers n. Stops before the next recording once
// `go_on` (when given) answers false: each one is whole or left for later.
size_t import_recording_side_files(const std::vector<std::filesystem::path>& folders,
                                   const std::function<bool()>& go_on = {});

}  // namespace vantora::recordings
