#pragma once
// Checks the command families share at their boundary.
#include <string_view>

#include "app/settings/records.h"
#include "app/state/app_state.h"

namespace vantora::commands {

// A translation code the program can show: one of bible_get_translations.
// While that list cannot be read (no bible.db), a code of 1 to 64 letters,
// digits, "-" and "_".
bool translation_known(state::AppState& state, std::string_view code);

// The stored display theme a partial theme is merged over; the default one
// when the settings cannot be read.
settings::DisplayTheme stored_display_theme(state::AppState& state);

}  // namespace vantora::commands
