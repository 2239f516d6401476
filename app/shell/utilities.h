#pragma once
// Small rules other modules share: path equality, natural file-name order,
// integer request headers, version numbers, PDF-safe text and a few list helpers.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/error.h"

namespace vantora {

// Same components one by one: repeated separators and "." are ignored;
// names compare exactly (no case folding, no ".." or link resolution).
bool same_path(std::string_view a, std::string_view b);

// Natural order ignoring ASCII case: runs of digits compare as numbers
// (img2 < img10, 7 == 007).
std::strong_ordering natural_compare(std::string_view a, std::string_view b);

// True when `code` names the shown verse's translation or its secondary one
// (ASCII case ignored). No verse shown: pass no translation.
bool verse_uses_translation(std::string_view code, std::optional<std::string_view> verse_translation,
                            std::optional<std::string_view> secondary_translation);

// A request header read as a signed 32-bit decimal within low..=high;
// otherwise the plain message "missing/invalid <name> header".
Result<int32_t> header_integer(std::optional<std::string_view> value, std::string_view name, int32_t low,
                               int32_t high);

// Same, looking the header up in any map of names to texts.
template <class Headers>
Result<int32_t> header_integer(const Headers& headers, std::string_view name, int32_t low, int32_t high) {
  std::optional<std::string_view> value;
  if (auto it = headers.find(std::string(name)); it != headers.end()) value = std::string_view(it->second);
  return header_integer(value, name, low, high);
}

// Up to three numbers split at ".", "-" and "+"; a piece that does not read is 0.
std::vector<uint64_t> version_parts(std::string_view version);

// Lines of `text` with only the characters a standard PDF font can show,
// words joined by single spaces.
std::vector<std::string> pdf_safe_lines(std::string_view text);

// The process's command-line arguments, program path first.
std::vector<std::string> args_as_text();

// Trimmed texts that keep more than three characters, in order.
std::vector<std::string> trim_and_drop_short(const std::vector<std::string>& texts);

// Runs `correct` on every word's text; a word it gives a new text to takes
// it, times and order unchanged. `Word` has a `text` member.
template <class Word, class Correct>
std::vector<Word> correct_word_timings(std::vector<Word> words, Correct&& correct) {
  for (auto& w : words) {
    std::optional<std::string> fixed = correct(w.text);
    if (fixed) w.text = std::move(*fixed);
  }
  return words;
}

}  // namespace vantora
