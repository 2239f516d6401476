#pragma once
// Applying a spoken switch of translation: what the detector decided becomes
// the engine's translation and is announced to the front end.
#include <string_view>

#include "app/scripture/live/live_state.h"

namespace vantora::scripture {

void apply_voice_translation_switch(state::AppState& state, std::string_view text, bool is_final);

// Lets load_imported_bibles rebuild the detector's imported matchers.
void register_translation_detector(state::AppState& state);

}  // namespace vantora::scripture
