#pragma once
// What the library makes of a file by its name: its kind, why it cannot be
// held, the name a new entry gets, and the wider set of extensions the pages
// may load.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::library {

// The text after the last dot of the file name, lower-cased in ASCII; empty
// when there is none, when the only dot is the first character, or when the
// name is not valid UTF-8.
std::string file_extension(const std::filesystem::path& path);

// "image", "video", "pdf" or "pptx"; nothing for a file the library cannot hold.
std::optional<std::string_view> library_kind_for_path(const std::filesystem::path& path);

// The sentence shown after the file's name for a file without a kind.
std::string_view unsupported_media_reason(const std::filesystem::path& path);

// The trimmed stem of the file name; "Media" when it is empty or not text.
std::string library_display_name(const std::filesystem::path& path);

// The extensions the pages may load (library kinds, sound files, mkv, avi).
bool is_media_extension(const std::filesystem::path& path);

}  // namespace vantora::library
