#pragma once
// The media folder (where the library keeps the files it copies), the
// thumbnails folder, and copies made into the media folder without ever
// overwriting a file.
#include <filesystem>
#include <optional>
#include <string>

#include "app/shell/error.h"

namespace vantora::library {

namespace fs = std::filesystem;

inline constexpr const char* MEDIA_DIR_FILE = "media_dir.txt";
inline constexpr const char* DEFAULT_MEDIA_FOLDER = "Vantora Media";

// The folders the library needs to know, given by the caller so tests can
// set them.
struct Folders {
  std::optional<fs::path> app_data_dir;
  std::optional<fs::path> videos_dir;  // the user's Videos folder, when the desktop names one
};

// The operator's chosen folder (media_dir.txt) when it exists or can be
// made; otherwise <Videos>/Vantora Media, or <app data>/media without a
// Videos folder. Created when missing.
Result<fs::path> resolve_media_dir(const Folders& folders);

// A null or blank path goes back to the default; any other is created and
// stored trimmed. Answers the media folder as resolved afterwards.
Result<fs::path> set_media_folder(const Folders& folders, const std::optional<std::string>& path);

// <app data>/library/thumbs, created when missing.
Result<fs::path> library_thumbs_dir(const Folders& folders);

// <app data>/converted (not created).
Result<fs::path> converted_dir(const Folders& folders);

// "talk.mp4" with n = 2 → "talk (2).mp4"; "README" → "README (2)";
// ".hidden" → ".hidden (2)"; "a.b.c" → "a.b (2).c".
std::string numbered_name(const std::string& name, unsigned n);

// Where a copy of `source` lies in the media folder: `source` itself when it
// already lies inside (canonical paths compared), else a fresh file under
// the source's name or the next free numbered name. The copy is made whole
// under a hidden part name and then takes a name that is free, so a copy cut
// short leaves no file under a real name, and two copies racing for one name
// never overwrite each other or a file that appeared meanwhile.
Result<fs::path> copy_into_media_dir(const Folders& folders, const fs::path& source);

// True when `path` lies strictly inside `folder`, after both are made
// canonical (links and "." / ".." resolved). False when either cannot be.
bool canonical_inside(const fs::path& path, const fs::path& folder);

// The whole file under a temporary name, then moved over the old one, so a
// failed write leaves the earlier file in place.
Result<void> write_file_replacing(const fs::path& file, std::string_view bytes);

// A canonical (fully resolved) form, or nothing.
std::optional<fs::path> canonical_path(const fs::path& path);

}  // namespace vantora::library
