#pragma once
// Studio projects of a locked home, sealed with the account's data key:
// "VNX1", a 12-byte nonce drawn anew for each sealing, the AES-256-GCM
// ciphertext and its 16-byte tag (the four tag bytes are the additional
// data). A project of n bytes becomes a file of n + 32 bytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_home/data_home.h"
#include "app/shell/error.h"

namespace vantora::data_home {

inline constexpr std::string_view SEALED_TAG = "VNX1";
inline constexpr size_t SEALED_OVERHEAD = 32;
inline constexpr const char* PROJECT_UNREADABLE = "this Studio project cannot be opened with this account's key";

// The sealed file's bytes for a project's bytes.
Result<std::string> seal_project(std::string_view plain, const DataKey& key);

// A project file's content: the bytes as they are when they do not begin
// with the tag (a plain project), else the opened sealed project. A sealed
// file that was altered, is too short or is opened with another key fails.
Result<std::string> read_project_bytes(std::string_view file_bytes, const DataKey& key);

// Seals every "<name>.json" of <plain>/studio into <folder>/studio and
// removes each plain project once its sealed copy reads back to the same
// bytes; a project whose sealed copy is at least as new is removed without
// sealing again. Failures leave the plain project where it is.
void seal_studio_projects(const std::filesystem::path& plain, const std::filesystem::path& folder,
                          const DataKey& key);

}  // namespace vantora::data_home
