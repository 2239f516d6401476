#pragma once
// What the offline document renderers share to lay out user text: widths in
// the embedded faces, cleaning down to what those faces can show, markdown
// marks removed, greedy wrapping to a byte budget, a devotional's titled
// blocks, a weekday's accent colours and the scale that fits a devotional
// onto one page. Pure functions; any thread may call them.
//
// Lengths are millimetres, font sizes points (1 mm = 72 / 25.4 pt).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/text.h"

namespace vantora::studio {

inline constexpr float POINTS_PER_MM = 2.834646f;

// The advance width of `text` set in the font file at `size` points, in
// millimetres. No kerning or shaping; unmapped characters add nothing.
float measure_text_width(std::string_view font_file, std::string_view text, float size);

// The runs between Unicode white space, in order (trim_unicode is the shell's).
std::vector<std::string_view> split_unicode_words(std::string_view s);

// Keeps U+0020–U+007E, U+00A0–U+024F and the marks – — ‘ ’ “ ” • …; collapses
// white space inside each line; keeps every line, empty ones too.
std::string clean_text_lines(std::string_view text);
// Removes every "**", then "__", then "*", then "`"; single underscores and
// "#" stay.
std::string strip_markdown_marks(std::string_view text);
// Full Unicode case mapping ("ß" upper-cases to "SS").
std::string to_upper_unicode(std::string_view text);
std::string to_lower_unicode(std::string_view text);

// Removes "**", "__", "*", "`" and "#", then cleans.
std::string to_plain_text(std::string_view text);
// Greedy wrap to at most `budget` bytes a line; a longer word is cut into
// chunks. One entry per line; an empty paragraph gives one empty line.
std::vector<std::string> wrap_text(std::string_view text, size_t budget);

struct DevotionalBlock {
  std::string title;  // empty for a plain paragraph
  std::string text;
  bool operator==(const DevotionalBlock&) const = default;
};
std::vector<DevotionalBlock> parse_devotional_blocks(std::string_view text);

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
struct DayAccent {
  Rgb strong;  // bands, bars, badge text, date line, card titles
  Rgb pale;    // badge and card backgrounds
  bool operator==(const DayAccent&) const = default;
};
// The English weekday name (trimmed, any ASCII case); indigo for anything else.
DayAccent weekday_accent(std::string_view day);

struct DevotionalFields {
  std::string day;
  std::string date;
  std::string title;
  std::string author;
};
// Estimated height of a devotional from the date line to its last block.
float devotional_content_height(const DevotionalFields& fields, const std::vector<DevotionalBlock>& blocks,
                                float scale);
// 1.0 stepped down by 0.05 until the content fits 227 mm; never below
// 0.49999988 (content that still does not fit flows on).
float fit_devotional_scale(const DevotionalFields& fields, const std::vector<DevotionalBlock>& blocks);

}  // namespace vantora::studio
