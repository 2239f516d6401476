#pragma once
// Reading the songs of an EasyWorship installation: its Songs.db (titles,
// authors, copyright, CCLI numbers) and SongWords.db (the words as RTF),
// found in the chosen folder or up to three levels below it. Both files are
// only read, never written.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/connection.h"
#include "app/shell/error.h"
#include "app/songs/records.h"

namespace vantora::songs {

inline constexpr int EASYWORSHIP_SEARCH_LEVELS = 4;
inline constexpr int EASYWORSHIP_SEARCH_FOLDERS = 2000;

Result<EasyWorshipFolder> easyworship_read(const std::filesystem::path& path);

// The first folder, breadth first, that holds both files (any letter case).
std::optional<std::filesystem::path> find_easyworship_data_folder(const std::filesystem::path& start);
// The first entry whose lower-cased name equals `lower_name`.
std::optional<std::filesystem::path> find_file_case_insensitive(const std::filesystem::path& folder,
                                                                std::string_view lower_name);
// Read-only, without trusting anything the file's schema asks for, with the
// UTF8_U_CI collation registered.
Result<db::Connection> open_easyworship_db(const std::filesystem::path& file);
// Unicode lower-case forms compared byte by byte.
int compare_utf8_u_ci(std::string_view a, std::string_view b);

}  // namespace vantora::songs
