#pragma once
// ASCII-only comparisons for protocol words, header names and book names:
// other bytes are compared exactly, so no locale can change the answer.

#include <string>
#include <string_view>

namespace vantora::base {

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `s` with A..Z lower-cased; every other byte kept.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Equal when ASCII letters are compared without their case (other bytes exactly).
// A byte of a word as a regular expression's \w reads ASCII text.
constexpr bool is_ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Whether `word` occurs in `text`, ASCII letters compared without their case.
constexpr bool contains_ignoring_ascii_case(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (equal_ignoring_ascii_case(text.substr(i, word.size()), word)) return true;
  return false;
}

}  // namespace vantora::base
