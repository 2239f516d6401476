#pragma once
// A check that a text is JSON, for payloads about to be sent.
#include <string_view>

namespace vantora::records {

// Whether the text is one JSON value, as `Json::accept` answers, without
// building it. The usual texts are read here; the unusual (a \u escape of a
// surrogate, a number with an exponent or of many digits, a byte-order
// mark) by the library.
bool is_json(std::string_view text);

}  // namespace vantora::records
