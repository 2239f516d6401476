#pragma once
// The Unicode character tests and case mapping the song readers need (ICU).
#include <string>
#include <string_view>

namespace vantora::songs {

bool is_alphabetic(char32_t c);
// Alphabetic, or a number of any kind (decimal digit, letter-like, other).
bool is_alphanumeric(char32_t c);
// Appends the UTF-8 form of a code point (the caller gives a scalar value).
void append_utf8(std::string& out, char32_t cp);
// Full Unicode lower-casing of UTF-8 text (invalid bytes become U+FFFD).
std::string unicode_lower(std::string_view text);

}  // namespace vantora::songs
