#pragma once
// What the settings and display commands accept beyond the record's types:
// the words and ranges of the values that a stored file or another window
// reads back. Checked at the command boundary, on the keys an update names;
// a stored file is read as it is.
#include <functional>
#include <string_view>

#include "app/settings/records.h"
#include "app/shell/error.h"

namespace vantora::settings {

using Json = records::Json;

// The display's output modes.
bool is_output_mode(std::string_view mode);

// True for a translation code the program can show; set by the commands.
using TranslationKnown = std::function<bool(std::string_view code)>;

// An update of settings_update: each key it names with a value outside its
// words or range is refused (invalid input naming the key). `stored_theme`
// is the theme a partial "display_theme" is merged over.
Result<void> check_settings_update(const Json& update, const TranslationKnown& translation_known,
                                   const DisplayTheme& stored_theme);

// The theme of display_theme_update, merged over `stored`: an object of
// theme keys only, each of its type and within its words or range.
Result<void> check_display_theme_update(const Json& theme, const DisplayTheme& stored);

}  // namespace vantora::settings
