#pragma once
// Applying a spoken switch of translation: what the detector decided becomes
// the engine's translation and is announced to the front end.
#include <optional>
#include <string>
#include <string_view>

#include "app/records/record.h"
#include "app/scripture/live/live_state.h"

namespace vantora::scripture {

// The payload of `translation_auto_detected`: the code switched to, and the
// translation the front end is asked to show again (null: nothing).
struct TranslationSwitch {
  std::string to;
  std::optional<std::string> show;
  bool operator==(const TranslationSwitch&) const = default;
};
VANTORA_RECORD(TranslationSwitch);

void apply_voice_translation_switch(state::AppState& state, std::string_view text, bool is_final);

// The translation in use: the engine's code (lookups, live detection) and the
// spoken-switch detector's current code move together, so a later spoken
// switch knows what it switches from. Fails only when the engine's lock is
// poisoned; a poisoned detector is skipped.
Result<void> set_current_translation(state::AppState& state, const std::string& code);

// Lets load_imported_bibles rebuild the detector's imported matchers.
void register_translation_detector(state::AppState& state);

}  // namespace vantora::scripture
