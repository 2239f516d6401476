#pragma once
// The overlay's theme source over the settings store: the saved display
// theme, read from settings.json again whenever the file on disk has changed
// (its inode, size or times), else the theme last read (the same object).
#include <filesystem>
#include <functional>

#include "app/overlay/overlay.h"
#include "app/shell/error.h"

namespace vantora::overlay {

// `settings_path` gives the path of settings.json (AppState's settings_path);
// its error, or a failed load, makes the theme null.
OverlayThemeSource overlay_theme_from_settings(std::function<Result<std::filesystem::path>()> settings_path);

}  // namespace vantora::overlay
