#pragma once
// Custom overlay files: the operator page's own text, stored and given back
// as it is (never parsed here), under a name made from the overlay's name.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/shell/error.h"

namespace vantora::broadcast {

inline constexpr uint64_t OVERLAY_FILE_LIMIT_BYTES = 4u << 20;
inline constexpr std::string_view OVERLAY_FILE_SUFFIX = ".vnoverlay.json";

// The name the save dialog proposes: the name's slug trimmed (or "overlay"
// when nothing is left) and ".vnoverlay.json".
std::string overlay_file_name(std::string_view suggested_name);

// The whole file as UTF-8 text. Only a regular file is read, and no more
// than the limit and one byte: a larger file is refused before its content
// is looked at ("overlay file too large (limit ~4 MB)"); invalid UTF-8 is an
// io error.
Result<std::string> read_overlay_file(const std::filesystem::path& path);

// The text under a temporary name first, then moved over the chosen file:
// a failed write leaves an earlier file as it was.
Result<void> write_overlay_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace vantora::broadcast
