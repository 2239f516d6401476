#include "tools/gen_bible_db/osis_text.h"

#include <array>
#include <charconv>

#include "app/scripture/book_names.h"

namespace vantora::gen_bible_db {

namespace {

// The module names numbered books with Roman numerals ("II Kings"); ours use
// digits ("2 Kings"). Everything else is spelled alike.
std::string module_spelling(std::string_view canonical) {
  static constexpr std::array<std::string_view, 3> ROMAN = {"I", "II", "III"};
  if (canonical.size() > 2 && canonical[0] >= '1' && canonical[0] <= '3' && canonical[1] == ' ')
    return std::string(ROMAN[static_cast<size_t>(canonical[0] - '1')]) + std::string(canonical.substr(1));
  return std::string(canonical);
}

bool parse_int(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// "<book> <chapter>:<verse>" with the book possibly holding spaces.
std::optional<ImpEntry> parse_key(std::string_view key) {
  while (!key.empty() && (key.back() == '\r' || key.back() == ' ')) key.remove_suffix(1);
  size_t space = key.rfind(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  std::string_view ref = key.substr(space + 1);
  size_t colon = ref.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ImpEntry e;
  if (!parse_int(ref.substr(0, colon), e.chapter) || !parse_int(ref.substr(colon + 1), e.verse))
    return std::nullopt;
  e.book = std::string(key.substr(0, space));
  return e;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Element names whose whole content is left out of the verse text.
bool is_dropped_element(std::string_view name) { return name == "note" || name == "title"; }

// The end milestone of a book (<div ... eID="..." type="book"/>). Modules put
// whatever follows the last verse of a book (a glossary, an appendix) into
// that verse's entry; none of it is verse text.
bool is_book_end(std::string_view name, std::string_view tag) {
  return name == "div" && tag.find("type=\"book\"") != std::string_view::npos &&
         tag.find("eID=") != std::string_view::npos;
}

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Length of a USFM character marker left in the text by the module's
// converter (\nd, \+nd*, \wj*), or 0 when `rest` does not start with one.
size_t usfm_marker_length(std::string_view rest) {
  if (rest.size() < 2 || rest[0] != '\\') return 0;
  size_t i = 1;
  if (rest[i] == '+') ++i;
  if (i >= rest.size() || rest[i] < 'a' || rest[i] > 'z') return 0;
  while (i < rest.size() && is_lower_or_digit(rest[i])) ++i;
  if (i < rest.size() && rest[i] == '*') ++i;
  return i;
}

void append_entity(std::string_view entity, std::string& out) {
  if (entity == "amp") out += '&';
  else if (entity == "lt") out += '<';
  else if (entity == "gt") out += '>';
  else if (entity == "quot") out += '"';
  else if (entity == "apos") out += '\'';
  else {
    out += '&';
    out += entity;
    out += ';';
  }
}

bool starts_word(std::string_view rest) {
  if (rest.empty()) return false;
  unsigned char c = static_cast<unsigned char>(rest[0]);
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // Opening typographic quotes (U+201C, U+2018) begin a word as well.
  return rest.starts_with("\xE2\x80\x9C") || rest.starts_with("\xE2\x80\x98") || c >= 0xC0;
}

}  // namespace

std::vector<ImpEntry> parse_imp(std::string_view dump) {
  std::vector<ImpEntry> entries;
  std::optional<ImpEntry> current;
  size_t pos = 0;
  while (pos <= dump.size()) {
    size_t eol = dump.find('\n', pos);
    if (eol == std::string_view::npos) eol = dump.size();
    std::string_view line = dump.substr(pos, eol - pos);
    if (line.starts_with("$$$")) {
      if (current) entries.push_back(std::move(*current));
      current = parse_key(line.substr(3));
    } else if (current) {
      if (!current->body.empty()) current->body += '\n';
      current->body += line;
    }
    pos = eol + 1;
  }
  if (current) entries.push_back(std::move(*current));
  return entries;
}

std::optional<int> sword_book_number(std::string_view name) {
  for (size_t i = 0; i < scripture::BOOK_NAMES.size(); ++i)
    if (module_spelling(scripture::BOOK_NAMES[i]) == name) return static_cast<int>(i + 1);
  return std::nullopt;
}

std::string osis_to_plain(std::string_view osis) {
  // Pass 1: drop markup; where a footnote or heading was cut out, leave a
  // mark, because the source often has no space around it ("God<note/>created").
  constexpr char CUT = '\x01';
  std::string text;
  text.reserve(osis.size());
  int dropped_depth = 0;
  for (size_t i = 0; i < osis.size();) {
    char c = osis[i];
    if (c == '<') {
      size_t end = osis.find('>', i);
      if (end == std::string_view::npos) break;
      std::string_view tag = osis.substr(i + 1, end - i - 1);
      bool closing = tag.starts_with('/');
      bool self_closing = tag.ends_with('/');
      std::string_view name = tag.substr(closing ? 1 : 0);
      size_t name_end = name.find_first_of(" \t\n/");
      name = name.substr(0, name_end);
      if (is_book_end(name, tag)) break;
      if (is_dropped_element(name) && !self_closing) {
        if (closing) {
          if (dropped_depth > 0 && --dropped_depth == 0) text += CUT;
        } else {
          ++dropped_depth;
        }
      }
      i = end + 1;
      continue;
    }
    if (dropped_depth > 0) {
      ++i;
      continue;
    }
    if (size_t marker = usfm_marker_length(osis.substr(i))) {
      i += marker;
      continue;
    }
    if (c == '&') {
      size_t semi = osis.find(';', i);
      if (semi != std::string_view::npos && semi - i <= 8) {
        append_entity(osis.substr(i + 1, semi - i - 1), text);
        i = semi + 1;
        continue;
      }
    }
    text += c;
    ++i;
  }

  // Pass 2: resolve the cut marks, drop paragraph signs (U+00B6), collapse
  // white space.
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  bool after_cut = false;  // a footnote was cut out since the last character
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == CUT) {
      if (!out.empty() && starts_word(std::string_view(text).substr(i + 1))) pending_space = true;
      after_cut = true;
      continue;
    }
    // The spaces that stood around a cut-out footnote do not go before
    // closing punctuation ("coins <note/> ?" reads "coins?").
    if (after_cut && pending_space && std::string_view(",.;:!?").find(c) != std::string_view::npos)
      pending_space = false;
    if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xB6') {
      ++i;
      pending_space = !out.empty();
      continue;
    }
    if (is_ascii_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    after_cut = false;
    out += c;
  }
  return out;
}

}  // namespace vantora::gen_bible_db
