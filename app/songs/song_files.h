#pragma once
// Song files picked by the operator (SongSelect text and .usr, ChordPro):
// which are read, and how their bytes become text. Reading the formats
// themselves is the page's work.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/error.h"
#include "app/songs/records.h"

namespace vantora::songs {

inline constexpr size_t SONG_FILES_PER_CALL = 500;
inline constexpr uint64_t SONG_FILE_MAX_BYTES = 524288;

// The reason a file is not read, or nothing when it is accepted.
std::optional<std::string> song_file_refusal(std::string_view name, uint64_t size);
// UTF-8 (with or without its mark), UTF-16 with a mark, else Windows-1252.
std::string decode_song_file_text(std::string_view bytes);
// Judges and reads the picked files in order.
SongFolderImport read_song_files(const std::vector<std::filesystem::path>& picked);
// The song files directly inside a folder the operator chose, in name order
// and judged as picked files are; other files are passed over unread, and
// so are subfolders.
Result<SongFolderImport> read_song_folder(const std::filesystem::path& folder);

}  // namespace vantora::songs
