#pragma once
// Whole-file reads of outside files with a size limit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantora::overlay {

// The bytes of a regular file of at most `max_bytes`; nothing for anything
// else (missing, a folder, a pipe, too large, unreadable).
std::optional<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace vantora::overlay
