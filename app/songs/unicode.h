#pragma once
// The Unicode character tests and case mapping the song readers need (ICU).
#include <string>
#include <string_view>

#include "app/base/utf8.h"

namespace vantora::songs {

bool is_alphabetic(char32_t c);
// Alphabetic, or a number of any kind (decimal digit, letter-like, other).
bool is_alphanumeric(char32_t c);
using base::append_utf8;
// Full Unicode lower-casing of UTF-8 text (invalid bytes become U+FFFD).
std::string unicode_lower(std::string_view text);

}  // namespace vantora::songs
