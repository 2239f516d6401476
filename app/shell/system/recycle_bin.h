#pragma once
// Moving a library file to the desktop's trash ("Recycle Bin" in the texts
// the library shows).
#include <expected>
#include <filesystem>
#include <string>

#include "platform/trash.h"

namespace vantora {

// Success, or the reason the library puts into its message with the path:
// "its drive has no Recycle Bin", "the Recycle Bin refused it (code <n>)" or
// "it was not moved to the Recycle Bin". A file that is not moved stays.
std::expected<void, std::string> move_to_recycle_bin(const std::filesystem::path& file,
                                                     platform::Trash& trash = *platform::gio_trash());

}  // namespace vantora
