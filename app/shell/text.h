#pragma once
// Text helpers shared by the shell services: UTF-8 stepping and the two cuts
// that keep reports and log lines bounded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/ascii.h"

namespace vantora {

// What a search box takes: a title, a line or a few words. Longer is a page
// pasted by mistake, refused in words rather than searched (full-text
// matching grows faster than the words it is given).
inline constexpr size_t SEARCH_MAX_CHARS = 1000;

// Decodes the code point starting at `i` and moves `i` past it. A malformed
// byte decodes as U+FFFD and advances by one, so a walk always ends.
char32_t utf8_next(std::string_view s, size_t& i);

// White space as Unicode defines it (the White_Space property).
bool is_unicode_space(char32_t c);

// The longest prefix of `s` of at most `max_bytes` that ends on a character
// boundary.
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);

// Number of characters (code points) in `s`.
size_t utf8_length(std::string_view s);

// At most `limit` bytes: the text unchanged when it fits, otherwise a prefix
// cut on a character boundary followed by the 16-byte marker "\n…[truncated]\n"
// (the marker alone for limits of 16 or less).
std::string truncate_with_marker(std::string_view text, size_t limit);

// The text, or its first `limit` characters followed by " …[truncated]".
std::string truncate_chars(std::string_view text, size_t limit);

// Valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

using base::equal_ignoring_ascii_case;

// `s` with every byte but the unreserved ones (letters, digits, "-._~")
// written as %XX, in upper- or lower-case hex.
std::string percent_encode(std::string_view s, bool upper_hex = true);

// `s` without white space at both ends (Unicode white space).
std::string_view trim_unicode(std::string_view s);
// `s` without the Unicode white space at its start.
std::string_view trim_start_unicode(std::string_view s);

// `parts` with `sep` between them.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// The runs of `s` between ASCII white space, in order.
std::vector<std::string_view> ascii_words(std::string_view s);

}  // namespace vantora
