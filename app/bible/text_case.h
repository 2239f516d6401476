#pragma once
// Unicode case mapping (full: a character may become several, "ß" → "SS")
// and character classes, through ICU.
#include <string>
#include <string_view>

namespace vantora::bible {

std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

// The runs of characters that are not separators, joined by single spaces
// (nothing at either end).
std::string join_runs(std::string_view text, bool (*is_separator)(char32_t));

// A letter or a number in the Unicode sense (Alphabetic, or Nd, Nl, No).
bool is_alphanumeric(char32_t c);

}  // namespace vantora::bible
