/*
 * Answers questions about the characters in UTF-8 text: where they start, whether they are spaces,
 * letters or digits, and what remains after trimming or splitting. The trims and splits walk with
 * decode_utf8_at, which does not check continuation bytes, so they count on well-formed text such
 * as sanitize_utf8 produces. They return views into the caller's buffer, which must outlive them.
 * Plain ASCII input takes short cuts that have to give the same answer as the full walk, and ICU
 * is called only for non-ASCII text.
 */
#include "app/scripture/unicode_text.h"

#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace vantora::scripture {

namespace {

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed.
size_t valid_sequence_length(std::string_view t, size_t pos) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  unsigned char c = b(pos);
  size_t n = t.size() - pos;
  if (c < 0x80) return 1;
  // C0 and C1 are no valid lead bytes: their two-byte forms could only spell characters below
  // 0x80, which have a one-byte form.
  if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && (b(pos + 1) & 0xC0) == 0x80) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3) return 0;
    unsigned char c1 = b(pos + 1);
    if ((c1 & 0xC0) != 0x80 || (b(pos + 2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4) return 0;
    unsigned char c1 = b(pos + 1);
    if ((c1 & 0xC0) != 0x80 || (b(pos + 2) & 0xC0) != 0x80 || (b(pos + 3) & 0xC0) != 0x80)
      return 0;
    // F0 followed by less than 0x90 would spell a character below U+10000, which fits in three
    // bytes.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

size_t ascii_prefix_length(std::string_view text) {
  // Eight bytes at a time while none has its top bit set.
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, text.data() + i, 8);
    // Leaves i at the start of the block with the non-ASCII byte; the byte loop below then finds
    // its exact place, and also reads a tail shorter than eight.
    if ((chunk & 0x8080808080808080ULL) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = ascii_prefix_length(text); i < text.size();) {
    size_t n = valid_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    size_t n = valid_sequence_length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character right after a broken lead byte is kept. A
      // cut-off E2 82 at the end gives two U+FFFD, one per byte.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Needs pos < t.size(). The length is at least 1 and never runs past the end, so loops that add it
// finish. E2 80 99 gives 0x2000 | 0 | 0x19 = U+2019. A lone 0xA0 comes back as U+00A0, which
// is_unicode_space accepts as a space.
char32_t decode_utf8_at(std::string_view t, size_t pos, size_t* len) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  unsigned char c = b(pos);
  size_t n = t.size() - pos;
  if (c < 0x80) {
    *len = 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0 && n >= 2) {
    *len = 2;
    return (char32_t(c & 0x1F) << 6) | (b(pos + 1) & 0x3F);
  }
  if ((c & 0xF0) == 0xE0 && n >= 3) {
    *len = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
  }
  if ((c & 0xF8) == 0xF0 && n >= 4) {
    *len = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(b(pos + 1) & 0x3F) << 12) |
           (char32_t(b(pos + 2) & 0x3F) << 6) | (b(pos + 3) & 0x3F);
  }
  *len = 1;
  return c;
}

size_t next_char_boundary(std::string_view text, size_t pos) {
  if (pos >= text.size()) return pos + 1;
  size_t len = 1;
  decode_utf8_at(text, pos, &len);
  return pos + len;
}

bool is_char_boundary(std::string_view text, size_t pos) {
  if (pos == 0 || pos == text.size()) return true;
  if (pos > text.size()) return false;
  return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

size_t floor_char_boundary(std::string_view text, size_t pos) {
  if (pos >= text.size()) return text.size();
  while (pos > 0 && !is_char_boundary(text, pos)) --pos;
  return pos;
}

bool is_unicode_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_alnum_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  UChar32 u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The byte length can change: U+0130 takes two bytes and lowers to i plus U+0307, three bytes, so
// offsets into the result do not fit the input. The ICU path takes the length as int32_t, so the
// text must stay below 2 GiB.
std::string to_lower_full(std::string_view text) {
  if (ascii_prefix_length(text) == text.size()) return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view trim_start_unicode_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 1;
    char32_t c = decode_utf8_at(text, i, &len);
    if (!is_unicode_space(c)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_end_unicode_space(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // end - 1 may fall inside a character, so go back to its first byte: for U+3000 (E3 80 80)
    // that drops end by three at once.
    size_t start = floor_char_boundary(text, end - 1);
    size_t len = 1;
    char32_t c = decode_utf8_at(text, start, &len);
    if (!is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_space(std::string_view text) {
  // Most texts start and end with an ASCII byte that is no space: both
  // trims would stop at once.
  auto kept_edge = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && !is_unicode_space(b);
  };
  if (!text.empty() && kept_edge(text.front()) && kept_edge(text.back())) return text;
  return trim_end_unicode_space(trim_start_unicode_space(text));
}

namespace {

// Each piece between Unicode spaces, empty ones too, to `f` until it
// answers false.
template <class F>
void each_unicode_piece(std::string_view text, F&& f) {
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const auto byte = static_cast<unsigned char>(text[i]);
    const char32_t c = byte < 0x80 ? byte : decode_utf8_at(text, i, &len);
    if (is_unicode_space(c)) {
      if (!f(text.substr(start, i - start))) return;
      start = i + len;
    }
    i += len;
  }
  // The rest after the last space goes out even when it is empty: "a  b " gives "a", "", "b", "",
  // and an empty text gives one empty piece.
  f(text.substr(start));
}

}  // namespace

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> out;
  each_unicode_piece(text, [&](std::string_view piece) {
    if (!piece.empty()) out.push_back(piece);
    return true;
  });
  return out;
}

namespace {

// Must agree with is_unicode_space below 0x80, or reading from the end would cut pieces elsewhere
// than reading from the start.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The last piece read from the end, where that end is ASCII: bytes below
// 0x80 are whole characters there unless a lead byte up to three before
// takes them into its sequence, so a non-ASCII byte that near leaves the
// answer to the reading from the start (nothing here).
std::optional<std::optional<std::string_view>> last_piece_from_end(std::string_view text) {
  size_t end = text.size();
  auto ascii_before = [&](size_t pos) {
    for (size_t k = pos; k > 0 && pos - k < 3; --k)
      if (static_cast<unsigned char>(text[k - 1]) >= 0x80) return false;
    return true;
  };
  auto ascii_space_at = [&](size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    return c < 0x80 && is_ascii_space(c);
  };
  while (end > 0 && ascii_space_at(end - 1)) --end;
  // An empty inner optional is a final answer, no piece at all; the outer nullopt further down
  // means undecided and sends the caller to the walk from the start.
  if (end == 0) return std::optional<std::string_view>();
  size_t start = end;
  while (start > 0) {
    const auto c = static_cast<unsigned char>(text[start - 1]);
    if (c >= 0x80) return std::nullopt;
    if (is_ascii_space(c)) break;
    --start;
  }
  // The space before the piece must be a character of its own.
  if (start > 0 && !ascii_before(start - 1)) return std::nullopt;
  return std::optional<std::string_view>(text.substr(start, end - start));
}

}  // namespace

std::optional<std::string_view> edge_unicode_piece(std::string_view text, bool last) {
  if (last)
    if (auto found = last_piece_from_end(text)) return *found;
  std::optional<std::string_view> found;
  each_unicode_piece(text, [&](std::string_view piece) {
    if (piece.empty()) return true;
    found = piece;
    // For the first piece this stops the walk; for the last it goes on, and each later piece
    // overwrites found.
    return last;
  });
  return found;
}

std::vector<std::string_view> split_each_unicode_space(std::string_view text) {
  std::vector<std::string_view> out;
  each_unicode_piece(text, [&](std::string_view piece) {
    out.push_back(piece);
    return true;
  });
  return out;
}

std::string_view trim_non_alnum(std::string_view text) {
  // Most words start and end with an ASCII letter or digit: nothing to trim.
  auto ascii_alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!text.empty() && ascii_alnum(text.front()) && ascii_alnum(text.back())) return text;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = 1;
    char32_t c = decode_utf8_at(text, begin, &len);
    if (is_alnum_char(c)) break;
    begin += len;
  }
  // If nothing was a letter or digit, begin is already at the end, so the loop below does not run
  // and the view is empty. Marks inside stay: "(3:16)," becomes "3:16".
  size_t end = text.size();
  while (end > begin) {
    size_t start = floor_char_boundary(text, end - 1);
    size_t len = 1;
    char32_t c = decode_utf8_at(text, start, &len);
    if (is_alnum_char(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Trims by Unicode letters but lowers only ASCII, so a leading "É" stays upper case.
std::string clean_word(std::string_view word) { return ascii_lower(trim_non_alnum(word)); }

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view tail) {
  // The size check comes first because the subtraction would wrap round for a tail longer than the
  // text.
  return text.size() >= tail.size() &&
         equal_ignoring_ascii_case(text.substr(text.size() - tail.size()), tail);
}

}  // namespace vantora::scripture
