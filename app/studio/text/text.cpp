/*
 * Turns user text into clean lines and titled blocks, and estimates how much room they take on a
 * page. Text loses its markdown marks first, then unwanted characters and extra spaces, and is
 * wrapped last. Blocks from parse_devotional_blocks go into devotional_content_height, which wraps
 * them again to count lines, and fit_devotional_scale repeats that at smaller scales until the
 * page fits. The only state kept between calls is the fallback face, parsed once.
 */
#include "app/studio/text/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "app/shell/text.h"
#include "app/studio/text/fonts.h"
#include "app/studio/text/ttf.h"

namespace vantora::studio {

namespace {

// Every character a reader can see is kept: the faces, with DejaVu Sans
// behind them, draw it. Out go controls, invisible format marks, private
// and non-characters, the replacement for bad bytes, and emoji (which no
// face here has).
bool kept_char(uint32_t cp) {
  // Newlines never get here, as clean_text_lines splits at them first. A carriage return does and
  // is dropped, so CRLF text comes out with plain newlines.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F)) return false;
  // The mask finds the last two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE, for
  // example.
  if (cp == 0xFEFF || cp == 0xFFFD || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
  if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return false;
  if (cp >= 0x1F000 && cp <= 0x1FAFF) return false;
  return true;
}

// Float to unsigned as a saturating cast: negative and NaN give 0.
size_t saturating_size(float v) {
  // Written as a negated test so that NaN, which fails every comparison, also ends here.
  if (!(v > 0)) return 0;
  // As a float the limit rounds up to 4294967296, so whatever is smaller fits the cast below.
  if (v >= static_cast<float>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<size_t>(v);
}

// Gives one piece more than there are newlines: "" yields one empty piece and "a\n" yields "a" and
// "". The pieces are views into s and live no longer than it does.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// The search goes on from the place of the cut, so runs of marks vanish entirely. The mark must
// not be empty, since an empty one would be found at the same place forever.
void erase_all(std::string& s, std::string_view what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// Takes out every hash, not only those that start a heading: "Psalm #1" becomes "Psalm 1".
std::string strip_marks_and_hashes(std::string_view text) {
  std::string s = strip_markdown_marks(text);
  erase_all(s, "#");
  return s;
}

// The root locale keeps the result the same on every system; under a Turkish one "i" would not
// become "I". The length may change, as ß becomes SS.
std::string map_case(std::string_view s, bool upper) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (upper) u.toUpper(icu::Locale::getRoot());
  else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool starts_upper(std::string_view s) {
  if (s.empty()) return false;
  size_t at = 0;
  const uint32_t cp = utf8_next(s, at);
  if (cp >= 'A' && cp <= 'Z') return true;
  return cp >= 0xC0 && u_isUUppercase(static_cast<UChar32>(cp));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Only pairs of underscores go, so snake_case keeps its single one.
std::string strip_markdown_marks(std::string_view text) {
  std::string s(text);
  erase_all(s, "**");
  erase_all(s, "__");
  erase_all(s, "*");
  erase_all(s, "`");
  return s;
}

std::string to_upper_unicode(std::string_view text) { return map_case(text, true); }
std::string to_lower_unicode(std::string_view text) { return map_case(text, false); }

std::vector<std::string_view> split_unicode_words(std::string_view s) {
  std::vector<std::string_view> words;
  // npos means that no word is open; otherwise this is the byte where the current word began. Runs
  // of spaces therefore yield no empty words.
  size_t word = std::string_view::npos;
  for (size_t at = 0; at < s.size();) {
    const size_t here = at;
    const uint32_t cp = utf8_next(s, at);
    if (is_unicode_space(cp)) {
      if (word != std::string_view::npos) words.push_back(s.substr(word, here - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = here;
    }
  }
  if (word != std::string_view::npos) words.push_back(s.substr(word));
  return words;
}

// Without a readable face each character counts as half the font size: ten characters at size 12
// make 60 points, then turned into millimetres.
float measure_text_width(std::string_view font_file, std::string_view text, float size) {
  const auto font = TtfMetrics::parse(font_file);
  if (!font || font->units_per_em() == 0) {
    return static_cast<float>(utf8_length(text)) * size * 0.5f / POINTS_PER_MM;
  }
  if (!font->has_cmap()) return 0;
  // A character the face lacks is drawn in the fallback face (or as its
  // missing-glyph box), and measured so.
  static const auto fallback = TtfMetrics::parse(fallback_font_file());
  // Widths are summed in ems, each advance divided by its own face's units, because the two faces
  // may use different grids. Size and millimetres are applied once at the end.
  double em = 0;
  for (size_t at = 0; at < text.size();) {
    const char32_t c = utf8_next(text, at);
    if (const uint16_t glyph = font->glyph_of(c); glyph != 0) {
      if (auto adv = font->advance_of(glyph)) em += static_cast<double>(*adv) / font->units_per_em();
    } else if (fallback && fallback->units_per_em() != 0) {
      if (auto adv = fallback->advance_of(fallback->glyph_of(c)))
        em += static_cast<double>(*adv) / fallback->units_per_em();
    }
  }
  return static_cast<float>(em * size / POINTS_PER_MM);
}

// Keeps the number of lines, so the blank lines between paragraphs survive. Characters are dropped
// before the words are split; the spaces on both sides of a dropped emoji thus shrink to one.
std::string clean_text_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first_line = true;
  for (const auto line : split_lines(text)) {
    if (!first_line) out += '\n';
    first_line = false;
    std::string kept;
    for (size_t at = 0; at < line.size();) {
      const size_t here = at;
      if (kept_char(utf8_next(line, at))) kept.append(line.substr(here, at - here));
    }
    bool first_word = true;
    for (const auto w : split_unicode_words(kept)) {
      if (!first_word) out += ' ';
      first_word = false;
      out.append(w);
    }
  }
  return out;
}

std::string to_plain_text(std::string_view text) { return clean_text_lines(strip_marks_and_hashes(text)); }

// The budget counts UTF-8 bytes, so é uses two. With a budget of 5, "aaa bb c" gives "aaa" and "bb
// c", since "aaa bb" would need 6. A blank line comes out as one empty line.
std::vector<std::string> wrap_text(std::string_view text, size_t budget) {
  std::vector<std::string> lines;
  for (const auto piece : split_lines(text)) {
    if (trim_unicode(piece).empty()) {
      lines.emplace_back();
      continue;
    }
    std::string current;
    for (const auto word : split_unicode_words(piece)) {
      // A word too long for a line is cut between characters, never inside one. With a budget of
      // 3, "abcdefgh" gives "abc" and "def", and "gh" stays open for the next word to join. A
      // chunk closes once it has reached the budget, so a multi-byte character may carry it
      // slightly past. The test for an empty chunk puts one character on each line when the budget
      // is 0.
      if (word.size() > budget) {
        if (!current.empty()) lines.push_back(std::move(current));
        current.clear();
        std::string chunk;
        for (size_t at = 0; at < word.size();) {
          const size_t here = at;
          utf8_next(word, at);
          if (chunk.size() >= budget && !chunk.empty()) lines.push_back(std::exchange(chunk, {}));
          chunk.append(word.substr(here, at - here));
        }
        current = std::move(chunk);
      } else if (current.empty()) {
        current = word;
      } else if (current.size() + 1 + word.size() > budget) {
        lines.push_back(std::exchange(current, std::string(word)));
      } else {
        current += ' ';
        current.append(word);
      }
    }
    if (!current.empty()) lines.push_back(std::move(current));
  }
  return lines;
}

// Each paragraph that is not blank becomes exactly one block. It is tried as a heading, then as a
// bold first line, then as "Label: text", and is otherwise kept whole without a title.
std::vector<DevotionalBlock> parse_devotional_blocks(std::string_view text) {
  std::vector<DevotionalBlock> blocks;
  size_t start = 0;
  for (;;) {
    const size_t sep = text.find("\n\n", start);
    const std::string_view raw = text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    const std::string_view para = trim_unicode(raw);
    if (!para.empty()) {
      const size_t nl = para.find('\n');
      const std::string_view first = trim_unicode(para.substr(0, nl));
      const std::string_view rest = nl == std::string_view::npos ? std::string_view{} : trim_unicode(para.substr(nl + 1));
      std::optional<DevotionalBlock> block;
      // The space in each marker keeps the three apart: "## x" does not start with "# ", so the
      // order does not matter.
      for (const std::string_view marker : {"### ", "## ", "# "}) {
        if (first.starts_with(marker)) {
          block = DevotionalBlock{std::string(trim_unicode(to_plain_text(first.substr(marker.size())))),
                                  to_plain_text(rest)};
          break;
        }
      }
      // More than four characters are needed so that the two pairs of stars cannot overlap. The
      // search inside turns down a line such as "**a** and **b**", which is bold in parts and no
      // title.
      if (!block && first.size() > 4 && first.starts_with("**") && first.ends_with("**")) {
        const std::string_view inner = first.substr(2, first.size() - 4);
        if (inner.find("**") == std::string_view::npos && !trim_unicode(inner).empty()) {
          block = DevotionalBlock{std::string(trim_unicode(inner)), to_plain_text(rest)};
        }
      }
      if (!block) {
        const std::string plain = to_plain_text(para);
        // Only the first colon counts. "Key Verse: John 3:16" is split after "Verse", while "John
        // 3:16 says" stays whole because a digit stands before the colon. The 45 is in bytes.
        const size_t colon = plain.find(':');
        if (colon != std::string::npos && colon > 0) {
          const std::string_view label = trim_unicode(std::string_view(plain).substr(0, colon));
          const std::string_view after = trim_unicode(std::string_view(plain).substr(colon + 1));
          const size_t words = split_unicode_words(label).size();
          const bool is_label = !label.empty() && !after.empty() && words >= 1 && words <= 5 && label.size() <= 45 &&
                                starts_upper(label) && label.find_first_of(",.?!") == std::string_view::npos &&
                                !is_digit(plain[colon - 1]) && !is_digit(after.front());
          if (is_label) block = DevotionalBlock{to_plain_text(label), to_plain_text(after)};
        }
        if (!block) block = DevotionalBlock{"", plain};
      }
      blocks.push_back(std::move(*block));
    }
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  return blocks;
}

// Spaces around the name and ASCII case do not matter, so " Monday " finds its row. An unknown or
// empty day gets the last pair of colours.
DayAccent weekday_accent(std::string_view day) {
  std::string d(trim_unicode(day));
  for (char& c : d) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Row {
    std::string_view name;
    DayAccent accent;
  };
  static constexpr Row ROWS[] = {
      {"monday", {{15, 118, 110}, {240, 253, 250}}},  {"tuesday", {{180, 83, 9}, {255, 251, 235}}},
      {"wednesday", {{67, 56, 202}, {245, 243, 255}}}, {"thursday", {{190, 18, 60}, {255, 241, 242}}},
      {"friday", {{3, 105, 161}, {240, 249, 255}}},    {"saturday", {{21, 128, 61}, {240, 253, 244}}},
      {"sunday", {{162, 28, 175}, {253, 244, 255}}},
  };
  for (const auto& row : ROWS) {
    if (row.name == d) return row.accent;
  }
  return {{79, 70, 229}, {244, 242, 253}};
}

float devotional_content_height(const DevotionalFields& fields, const std::vector<DevotionalBlock>& blocks,
                                float s) {
  // Estimates characters per line with half the font size for each, as measure_text_width does
  // without a face. At scale 1 that is 481.88977 / 14, so 34; the floor of 8 holds for very large
  // scales.
  const size_t title_budget = std::max<size_t>(8, saturating_size(std::floor(481.88977f / (28.0f * s * 0.5f))));
  const size_t title_lines = std::max<size_t>(1, wrap_text(to_plain_text(fields.title), title_budget).size());
  float h = 15.0f * s;
  if (!trim_unicode(fields.date).empty()) h += 13.0f * s;
  h += 13.0f * s * static_cast<float>(title_lines);
  if (!trim_unicode(fields.author).empty()) h += 9.0f * s;
  const size_t block_budget =
      std::max<size_t>(8, saturating_size(std::floor((170.0f - 14.0f * s) * POINTS_PER_MM / (11.0f * s * 0.5f))));
  // A titled block of two lines at scale 1 adds 11.6 + 7 + 14 + 6 = 38.6.
  for (const auto& b : blocks) {
    h += 5.8f * s * static_cast<float>(wrap_text(to_plain_text(b.text), block_budget).size());
    if (!b.title.empty()) h += 7.0f * s;
    h += 14.0f * s;
    h += 6.0f * s;
  }
  return h;
}

// Has to measure anew at each step, because a smaller scale lowers the lines and also lets more
// text fit on each. The scale reached at about 0.5 is returned without being measured, so very
// long text may still be higher than 227.
float fit_devotional_scale(const DevotionalFields& fields, const std::vector<DevotionalBlock>& blocks) {
  float s = 1.0f;
  while (s > 0.5f) {
    if (devotional_content_height(fields, blocks, s) <= 227.0f) break;
    s -= 0.05f;
  }
  return s;
}

}  // namespace vantora::studio
