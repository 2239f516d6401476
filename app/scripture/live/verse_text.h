#pragma once
// The text of a verse, or a range of verses, in another translation: built-in
// or imported. Used for the secondary translation on the display, by live
// detection and by read-along. Never an error: nothing found is nothing.
#include <optional>
#include <string>
#include <string_view>

#include "app/scripture/records.h"

namespace vantora::state {
class AppState;
}

namespace vantora::scripture {

std::optional<std::string> verse_text_in_translation(state::AppState& state, const scripture::VerseResult& verse,
                                                     std::string_view code);

}  // namespace vantora::scripture
