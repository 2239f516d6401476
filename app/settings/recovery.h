#pragma once
// Reading what can still be read of a damaged settings.json: bytes that are
// not UTF-8, a file cut short, a value of the wrong type. Each gives the
// settings the file still holds, never an error, so one bad byte or key does
// not take the church's other settings with it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/json.h"

namespace vantora::settings {

// `bytes` as UTF-8: a byte that does not belong to a valid UTF-8 sequence is
// read as the Windows-1252 character it is in a file saved by an older
// editor ("Jos\xE9" becomes "José"). Nothing when the bytes were UTF-8.
std::optional<std::string> mend_utf8(std::string_view bytes);

// The members of a JSON text that did not parse which were complete before
// the first fault: objects keep their complete members at every depth, an
// array cut short is left out whole, and a number at the very end is taken
// as cut. Nothing when not even the opening of an object could be read.
std::optional<records::Json> salvage_json_object(std::string_view text);

// Sets back to the default, key by key, every value of `object` (the file
// merged over `defaults`) that the settings record does not read; answers the
// key paths set back ("display_theme", "display_theme.fontSize"), in the
// order met. A top level that is not an object becomes the defaults (path "").
std::vector<std::string> set_back_unreadable(records::Json& object, const records::Json& defaults);

// A key path as the operator reads it: "display_theme.songBackground" is
// "display theme (song background)".
std::string setting_label(std::string_view path);

}  // namespace vantora::settings
