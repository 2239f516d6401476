#include "app/overlay/overlay_settings.h"

#include "app/records/record.h"
#include "app/settings/store.h"

namespace vantora::overlay {

OverlayThemeSource overlay_theme_from_settings(std::function<Result<std::filesystem::path>()> settings_path) {
  return [settings_path = std::move(settings_path)]() -> std::optional<nlohmann::json> {
    if (!settings_path) return std::nullopt;
    auto path = settings_path();
    if (!path) return std::nullopt;
    auto loaded = settings::load_settings(*path);
    if (!loaded) return std::nullopt;
    return records::to_value(loaded->display_theme);
  };
}

}  // namespace vantora::overlay
