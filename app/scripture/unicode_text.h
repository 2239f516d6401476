#pragma once
// UTF-8 helpers shared by the reference parser: character boundaries,
// Unicode white space, letters and digits, and full lower-casing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/ascii.h"

namespace vantora::scripture {

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, so that every
// later offset handed out lies on a character boundary.
std::string sanitize_utf8(std::string_view text);

// Decodes the character at `pos` (valid UTF-8 assumed; a stray byte is read
// as itself) and stores its byte length in `len`.
char32_t decode_utf8_at(std::string_view text, size_t pos, size_t* len);

// Position just after the character starting at `pos`; pos + 1 at the end.
size_t next_char_boundary(std::string_view text, size_t pos);

bool is_char_boundary(std::string_view text, size_t pos);

// The largest character boundary that is at most `pos`.
size_t floor_char_boundary(std::string_view text, size_t pos);

// How many bytes the text starts with below 0x80: all of them in ASCII text.
size_t ascii_prefix_length(std::string_view text);

// Unicode White_Space.
bool is_unicode_space(char32_t c);

// Unicode Alphabetic or a character with a numeric value.
bool is_alnum_char(char32_t c);

size_t char_count(std::string_view text);

// Full Unicode lower-casing (root locale).
std::string to_lower_full(std::string_view text);

// Only A..Z change.
using base::ascii_lower;

std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_end_unicode_space(std::string_view text);
std::string_view trim_start_unicode_space(std::string_view text);

// Pieces between runs of Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_unicode_space(std::string_view text);
// The first (or last) of those pieces, without splitting the rest.
std::optional<std::string_view> edge_unicode_piece(std::string_view text, bool last);

// Each piece between single white-space characters, empty pieces kept.
std::vector<std::string_view> split_each_unicode_space(std::string_view text);

// The text without the leading and trailing characters that are not
// letters or digits.
std::string_view trim_non_alnum(std::string_view text);

// trim_non_alnum, then A..Z lower-cased; may be empty.
std::string clean_word(std::string_view word);

using base::equal_ignoring_ascii_case;

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view tail);

}  // namespace vantora::scripture
