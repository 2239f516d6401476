/*
 * Provides helpers that compare paths and names, read small numbers out of text and clean text up.
 * Text is walked byte by byte where only ASCII matters and through utf8_next where whole
 * characters count. Unreadable numbers end in a defined result: 0 for a version piece or an
 * oversized digit run, an error Result for a header. Apart from args_as_text, which reads /proc,
 * results depend on the arguments alone.
 */
#include "app/shell/utilities.h"
#include "app/base/ascii.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include "app/shell/text.h"

namespace vantora {
namespace {

// The parts are views into the text behind `p` and must not outlive it. A leading "/" becomes a
// part of its own, which keeps "a/b" apart from "/a/b"; "/a//b/" gives "/", "a", "b".
std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.push_back("/");
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }


// A run of digits as an unsigned 128-bit number; 0 when it does not fit.
unsigned __int128 digit_run_value(std::string_view run) {
  unsigned __int128 v = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (char c : run) {
    unsigned d = static_cast<unsigned>(c - '0');
    // Tested before the multiplication, because unsigned arithmetic would wrap silently.
    if (v > (max - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

bool pdf_keeps(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0x24F)) return true;
  switch (c) {
    case 0x2013: case 0x2014: case 0x2018: case 0x2019:
    case 0x201C: case 0x201D: case 0x2022: case 0x2026: return true;
    default: return false;
  }
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return path_components(a) == path_components(b);
}

std::strong_ordering natural_compare(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    // Runs are compared as numbers only when both sides stand at a digit; otherwise single
    // characters decide, so "9" sorts before "a". Runs of equal value count as equal whatever
    // their leading zeros, and the comparison goes on behind them.
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t ie = i;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      size_t je = j;
      while (je < b.size() && is_digit(b[je])) ++je;
      auto va = digit_run_value(a.substr(i, ie - i));
      auto vb = digit_run_value(b.substr(j, je - j));
      if (va != vb) return va < vb ? std::strong_ordering::less : std::strong_ordering::greater;
      i = ie;
      j = je;
      continue;
    }
    // utf8_next also moves i and j past the character it reads, which is what advances the loop
    // here.
    char32_t ca = ascii_lower(utf8_next(a, i));
    char32_t cb = ascii_lower(utf8_next(b, j));
    if (ca != cb) return ca <=> cb;
  }
  bool a_done = i >= a.size();
  bool b_done = j >= b.size();
  if (a_done && b_done) return std::strong_ordering::equal;
  return a_done ? std::strong_ordering::less : std::strong_ordering::greater;
}

bool verse_uses_translation(std::string_view code, std::optional<std::string_view> verse_translation,
                            std::optional<std::string_view> secondary_translation) {
  if (!verse_translation) return false;
  if (base::equal_ignoring_ascii_case(code, *verse_translation)) return true;
  return secondary_translation && base::equal_ignoring_ascii_case(code, *secondary_translation);
}

Result<int32_t> header_integer(std::optional<std::string_view> value, std::string_view name, int32_t low,
                               int32_t high) {
  auto invalid = [&] { return fail(AppError::msg("missing/invalid " + std::string(name) + " header")); };
  if (!value || value->empty()) return invalid();
  for (char c : *value) {
    auto u = static_cast<unsigned char>(c);
    if (!((u >= 0x20 && u <= 0x7E) || u == '\t')) return invalid();
  }
  std::string_view digits = *value;
  bool negative = false;
  if (digits.starts_with('+') || digits.starts_with('-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return invalid();
  for (char c : digits) {
    if (!is_digit(c)) return invalid();
  }
  int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    // Stops long input before int64_t can overflow. The limit lies above the 32-bit range, so the
    // digits of -2147483648 still reach the signed test below.
    if (v > int64_t{1} << 32) return invalid();
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX || v < low || v > high) return invalid();
  return static_cast<int32_t>(v);
}

std::vector<uint64_t> version_parts(std::string_view version) {
  std::vector<uint64_t> out;
  size_t i = 0;
  while (out.size() < 3) {
    size_t j = version.find_first_of(".-+", i);
    std::string_view piece = version.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    piece = trim_unicode(piece);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // from_chars may stop early and leave a value, as with "3a", so a piece counts only if it was
    // read to its end. A number beyond 64 bits also becomes 0.
    if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) v = 0;
    out.push_back(v);
    // A separator at the end still yields a piece: "1.2." gives 1, 2, 0.
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

std::vector<std::string> pdf_safe_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string line;
    bool pending_space = false;
    for (size_t i = 0; i < raw.size();) {
      size_t at = i;
      char32_t c = utf8_next(raw, i);
      // A dropped character leaves pending_space as it was, so "a", tab, "b" becomes "ab" without
      // a gap.
      if (!pdf_keeps(c)) continue;
      if (c == 0x20 || c == 0xA0) {
        // The space is only noted here and written before the next kept character, which removes
        // leading, trailing and repeated spaces. A no-break space comes out as an ordinary one.
        pending_space = !line.empty();
        continue;
      }
      if (pending_space) line += ' ';
      pending_space = false;
      line.append(raw.substr(at, i - at));
    }
    // Empty lines are kept: text ending in a line break gives one more empty line, and empty text
    // gives a single one.
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> args_as_text() {
  // Linux lists the arguments here, each ended by a NUL, so empty arguments survive as empty
  // strings. If the file cannot be opened, the result is an empty list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(utf8_lossy(std::string_view(all).substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> trim_and_drop_short(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    std::string_view trimmed = trim_unicode(t);
    // Counts characters, not bytes: three accented letters take six bytes and are still dropped.
    if (utf8_length(trimmed) > 3) out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace vantora
