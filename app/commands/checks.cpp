#include "app/commands/checks.h"

#include <algorithm>

#include "app/bible/service/bible_service.h"
#include "app/settings/store.h"

namespace vantora::commands {

bool translation_known(state::AppState& state, std::string_view code) {
  if (auto list = bible::bible_get_translations(state))
    return std::any_of(list->begin(), list->end(), [&](const auto& t) { return t.code == code; });
  const bool plain = std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  return plain && !code.empty() && code.size() <= 64;
}

settings::DisplayTheme stored_display_theme(state::AppState& state) {
  if (auto path = state::settings_path(state))
    if (auto loaded = settings::load_settings(*path)) return loaded->display_theme;
  return settings::display_theme_default();
}

}  // namespace vantora::commands
