#pragma once
// The user's own folders as the desktop names them (the XDG user folders of
// user-dirs.dirs, read through GLib).
#include <filesystem>
#include <optional>

namespace vantora::platform {

// The Videos folder; nothing when the desktop names none. GLib reads the
// names once per process.
std::optional<std::filesystem::path> user_videos_dir();

}  // namespace vantora::platform
