#include "app/songs/page_text.h"

#include <array>

#include "app/base/ascii.h"
#include "app/shell/text.h"
#include "app/songs/unicode.h"

namespace vantora::songs {

namespace {

constexpr size_t npos = std::string_view::npos;
// This limit and the next are compared with size(), so they count bytes, and accented letters use
// up more than one.
constexpr size_t AUTHOR_MAX = 119;
constexpr size_t COPYRIGHT_MAX = 199;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != npos; }
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The ">" that ends a tag whose text starts at `from`, skipping quoted runs;
// npos when the text ends first.
size_t tag_end(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      // A ">" inside an attribute value, as in title="a > b", must not end the tag. Jumping to the
      // closing quote skips it; a quote that never closes means the tag has no end.
      size_t close = s.find(c, i + 1);
      if (close == npos) return npos;
      i = close;
    } else if (c == '>') {
      return i;
    }
  }
  return npos;
}

// Takes the position of a "<" in lower-cased text and works for opening and closing tags alike.
// Reading stops at the first character that is not a letter or digit, so "<!--" gives an empty
// name, which callers treat as no element.
std::string tag_name(std::string_view lower, size_t lt) {
  size_t i = lt + 1;
  if (i < lower.size() && lower[i] == '/') ++i;
  size_t start = i;
  while (i < lower.size() && is_ascii_alnum(lower[i])) ++i;
  return std::string(lower.substr(start, i - start));
}

// Accepts one leading plus sign and refuses empty text, foreign characters and values above 32
// bits. In radix 16, "1f" gives 1 * 16 + 15 = 31.
std::optional<uint32_t> parse_number(std::string_view digits, int radix) {
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Checking after every digit keeps v below 2^32 before the next multiplication, so the 64-bit
    // value cannot wrap however long the input is.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<std::string> named_entity(std::string_view name) {
  struct Entry {
    std::string_view name;
    std::string_view text;
  };
  static constexpr std::array<Entry, 17> TABLE = {{
      {"lt", "<"},           {"gt", ">"},           {"amp", "&"},          {"#39", "'"},
      {"apos", "'"},         {"quot", "\""},        {"nbsp", " "},         {"#160", " "},
      {"copy", "\u00A9"},    {"ndash", "\u2013"},   {"mdash", "\u2014"},   {"lsquo", "\u2018"},
      {"rsquo", "\u2019"},   {"#8217", "\u2019"},   {"ldquo", "\u201C"},   {"rdquo", "\u201D"},
      {"hellip", "\u2026"},
  }};
  // The table goes first, so numeric names listed there take the table's text and never reach the
  // general conversion below. Names are case-sensitive.
  for (const auto& e : TABLE)
    if (!e.name.empty() && e.name == name) return std::string(e.text);
  if (name.size() > 1 && name[0] == '#') {
    std::optional<uint32_t> v;
    if (name[1] == 'x' || name[1] == 'X') v = parse_number(name.substr(2), 16);
    else v = parse_number(name.substr(1), 10);
    // Surrogates and values past 0x10FFFF have no valid UTF-8 form, so such an entity counts as
    // unknown and decode_entities leaves it as written.
    if (v && *v <= 0x10FFFF && !(*v >= 0xD800 && *v <= 0xDFFF)) {
      std::string out;
      append_utf8(out, *v);
      return out;
    }
  }
  return std::nullopt;
}

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

// The number of lines that are not blank once trimmed.
uint64_t non_blank_lines(std::string_view text) {
  uint64_t n = 0;
  for (auto line : split_lines(text))
    if (!is_blank(line)) ++n;
  return n;
}

// Judges by shape alone: at least 4 lines and 60 bytes, no more than a third of the lines long,
// and 8 to 90 bytes per line on average. Four lines with 155 bytes average 38 and pass; with two
// long lines among four, 4 < 3 * 2 fails. The check for n < 4 also keeps the division away from
// zero.
bool lyric_shape(uint64_t n, uint64_t bytes, uint64_t long_lines) {
  if (n < 4 || bytes < 60 || n < 3 * long_lines) return false;
  uint64_t avg = bytes / n;
  return avg >= 8 && avg <= 90;
}

// Unlike passes_lyric_test, this leaves blank lines out of the count, so stanza gaps do not help a
// text reach four lines.
bool passes_json_ld_test(std::string_view text) {
  uint64_t n = 0, k = 0;
  for (auto line : split_lines(text)) {
    if (is_blank(line)) continue;
    ++n;
    if (line.size() > 90) ++k;
  }
  return lyric_shape(n, text.size(), k);
}

// Letters and digits only, lower-cased: how structured data and an element's
// text are compared.
std::string comparison_key(std::string_view text) {
  // "Abide with me;" becomes "abidewithme", so differences in punctuation, spacing and line breaks
  // do not stop two copies of a text from matching.
  std::string kept;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = utf8_next(text, i);
    if (c != 0xFFFD && is_alphanumeric(c)) kept.append(text.substr(start, i - start));
  }
  return unicode_lower(kept);
}

// The page without the elements that never hold lyrics, and without comments.
std::string clean_page(std::string_view page) {
  static constexpr std::array<std::string_view, 9> REMOVED = {"script", "style",  "noscript", "svg",   "nav",
                                                              "header", "footer", "form",     "iframe"};
  std::string text(page);
  // One pass per element name, each working on the result of the one before. The lower-cased copy
  // is made anew every time because the offsets have shifted.
  for (auto name : REMOVED) {
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name);
    std::string lower = base::ascii_lower(text);
    std::string out;
    out.reserve(text.size());
    size_t kept_from = 0, search = 0;
    for (;;) {
      size_t o = lower.find(open, search);
      if (o == npos) break;
      size_t after = o + open.size();
      // The name must end here, or "<nav" would also remove an element called "<navigation>". Only
      // the search position moves on, so the skipped text is still copied later.
      if (after < lower.size() && (is_ascii_alnum(lower[after]) || lower[after] == '-')) {
        search = o + 1;
        continue;
      }
      out.append(text, kept_from, o - kept_from);
      size_t cur = after;
      int depth = 1;
      size_t end = npos;
      // Counts nested elements of the same name, so that in "<nav><nav></nav></nav>" the removal
      // runs to the second closing tag and not the first.
      while (depth > 0) {
        size_t c = lower.find(close, cur);
        size_t n = lower.find(open, cur);
        if (n != npos && (c == npos || n < c)) {
          ++depth;
          cur = n + open.size();
          continue;
        }
        if (c == npos) break;
        size_t gt = tag_end(lower, c + close.size());
        if (gt == npos) break;
        --depth;
        cur = gt + 1;
        if (depth == 0) end = cur;
      }
      // An element that never closes takes the rest of the page with it. Setting kept_from to the
      // end makes the copy after the loop add nothing.
      if (end == npos) {
        kept_from = text.size();
        break;
      }
      kept_from = search = end;
    }
    if (kept_from < text.size()) out.append(text, kept_from, npos);
    text = std::move(out);
  }
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (;;) {
    size_t o = text.find("<!--", from);
    if (o == npos) {
      out.append(text, from, npos);
      break;
    }
    out.append(text, from, o - from);
    size_t c = text.find("-->", o + 4);
    if (c == npos) break;
    // A space takes the comment's place so that the words on either side do not run together. An
    // unclosed comment drops everything after it.
    out += ' ';
    from = c + 3;
  }
  return out;
}

}  // namespace

std::string ascii_upper_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Always returns at least one line: empty text gives one empty line, and a final line break gives
// an empty last one. The lines are views into the argument.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find('\n', start);
    if (at == npos) {
      out.push_back(s.substr(start));
      return out;
    }
    std::string_view line = s.substr(start, at - start);
    out.push_back(line);
    start = at + 1;
  }
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = utf8_next(s, i);
    if (is_unicode_space(c)) {
      // A space is owed only once something has been written, and is paid when the next character
      // arrives. Leading and trailing white space therefore vanish, and "  a \t b " becomes "a b".
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

size_t count_words(std::string_view s) {
  size_t n = 0;
  bool in_word = false;
  for (size_t i = 0; i < s.size();) {
    char32_t c = utf8_next(s, i);
    bool space = is_unicode_space(c);
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

// Works in a single pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<".
std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    size_t semi = text.find(';', i + 1);
    if (semi == npos) {
      out += '&';
      continue;
    }
    std::string_view name = text.substr(i + 1, semi - i - 1);
    // In running text the next semicolon may be far away. A name that is empty or longer than 9
    // characters is taken for a plain ampersand, which is kept, and scanning goes on right behind
    // it.
    if (name.empty() || utf8_length(name) > 9) {
      out += '&';
      continue;
    }
    if (auto r = named_entity(name)) {
      out += *r;
      i = semi;
    } else {
      out += '&';
    }
  }
  return out;
}

std::string strip_tags(std::string_view fragment, bool keep_line_breaks) {
  static constexpr std::array<std::string_view, 6> BLOCK_ENDS = {"</p>",  "</div>", "</li>",
                                                                 "</h1>", "</h2>",  "</h3>"};
  const std::string lower = base::ascii_lower(fragment);
  std::string out;
  out.reserve(fragment.size());
  size_t i = 0;
  while (i < fragment.size()) {
    char c = fragment[i];
    if (c == '<') {
      std::string_view rest = std::string_view(lower).substr(i);
      bool block_end = false;
      for (auto e : BLOCK_ENDS) block_end = block_end || rest.substr(0, e.size()) == e;
      bool br = rest.substr(0, 3) == "<br";
      char next = i + 1 < fragment.size() ? fragment[i + 1] : '\0';
      // A "<" that none of these characters follows is text, so "I <3 you" keeps its sign.
      bool other = is_ascii_letter(next) || next == '/' || next == '!' || next == '?';
      if (block_end || br || other) {
        if (block_end) out += "\n\n";
        else if (br) out += '\n';
        size_t gt = tag_end(lower, i + 1);
        // A stray quote inside an ordinary tag would hide its end, so the first plain ">" is
        // accepted instead. When there is none at all, the rest of the fragment is dropped.
        if (gt == npos && !block_end && !br) gt = lower.find('>', i + 1);
        if (gt == npos) break;
        i = gt + 1;
        continue;
      }
      out += '<';
      ++i;
      continue;
    }
    // Line breaks in the source mean nothing in normal HTML and become spaces; callers ask to keep
    // them where the source layout may be the only sign of where lines end.
    if (c == '\t' || c == '\n' || c == '\r') out += keep_line_breaks ? c : ' ';
    else out += c;
    ++i;
  }
  // Decoding comes last, since an escaped "&lt;b&gt;" is visible text and would be removed as a
  // tag if it were decoded earlier.
  return decode_entities(out);
}

std::string normalize_song_text(std::string_view text) {
  std::string no_cr;
  no_cr.reserve(text.size());
  for (char c : text)
    if (c != '\r') no_cr += c;
  std::vector<std::string> kept;
  for (auto line : split_lines(no_cr)) {
    std::string l = collapse_white_space(line);
    // An empty line is kept only after a line with text, which removes leading blanks and shrinks
    // a run of them to one. "\na\n\n\nb\n" ends up as "a\n\nb" once the trailing blanks are popped
    // too.
    if (!l.empty() || (!kept.empty() && !kept.back().empty())) kept.push_back(std::move(l));
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  return join(kept, "\n");
}

// Expects normalized text. Blank lines between stanzas count as lines here, and bytes include the
// line breaks.
bool passes_lyric_test(std::string_view text) {
  auto lines = split_lines(text);
  uint64_t k = 0;
  for (auto l : lines)
    if (l.size() > 90) ++k;
  return lyric_shape(lines.size(), text.size(), k);
}

// Zero means "not lyrics"; otherwise more lines of text mean a higher score.
uint64_t lyric_score(std::string_view text) { return passes_lyric_test(text) ? non_blank_lines(text) : 0; }

std::optional<std::string> pick_best_lyrics(const std::vector<std::string>& candidates) {
  const std::string* best = nullptr;
  uint64_t a = 0;
  for (const auto& c : candidates) {
    uint64_t s = lyric_score(c);
    if (s == 0) continue;
    bool replace;
    if (!best) replace = true;
    else if (contains(*best, c)) replace = !(10 * s < 6 * a);  // a tighter part wins unless it lost over 40 %
    else if (contains(c, *best)) replace = 10 * a < 6 * s;
    else replace = s > a;
    if (replace) {
      best = &c;
      a = s;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

// The position is that of the opening "<" and must be valid in both the original and its
// lower-cased copy. Gives nothing when the tag or the element is not closed, which is also the
// case for elements without content such as images.
std::optional<std::string> element_inner_html(std::string_view html, std::string_view lower, size_t pos,
                                              std::string_view name) {
  size_t gt = tag_end(lower, pos + 1);
  if (gt == npos) return std::nullopt;
  const size_t start = gt + 1;
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name);
  size_t cur = start;
  int depth = 1;
  for (;;) {
    size_t c = lower.find(close, cur);
    if (c == npos) return std::nullopt;
    size_t o = lower.find(open, cur);
    // Another opening of the same name before the next closing tag means nesting; the closing tag
    // met at depth 1 is the one that belongs to this element.
    if (o != npos && o < c) {
      ++depth;
      cur = o + open.size();
    } else if (depth == 1) {
      return std::string(html.substr(start, c - start));
    } else {
      --depth;
      cur = c + close.size();
    }
  }
}

std::vector<std::string> collect_marked_elements(std::string_view html, const std::vector<std::string_view>& markers) {
  const std::string lower = base::ascii_lower(html);
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t lt = lower.find('<', pos);
    if (lt == npos) break;
    size_t gt = tag_end(lower, lt + 1);
    if (gt == npos) break;
    // Scanning resumes inside the element and not behind it, so marked elements within marked
    // elements are collected as well. Results may therefore contain one another, with the outer
    // one first.
    pos = gt + 1;
    if (lt + 1 < lower.size() && lower[lt + 1] == '/') continue;
    std::string name = tag_name(lower, lt);
    if (name.empty()) continue;
    // The whole tag is searched, so a marker may match the element's name or any attribute.
    // Markers have to be lower case.
    std::string_view tag = std::string_view(lower).substr(lt, gt - lt);
    for (auto m : markers) {
      if (!contains(tag, m)) continue;
      if (auto inner = element_inner_html(html, lower, lt, name)) out.push_back(std::move(*inner));
      // Stops at the first marker found, so an element matching several is added once.
      break;
    }
  }
  return out;
}

std::optional<std::string> meta_content(std::string_view html, std::string_view marker) {
  const std::string lower = base::ascii_lower(html);
  size_t pos = 0;
  for (;;) {
    size_t m = lower.find("<meta", pos);
    if (m == npos) return std::nullopt;
    size_t gt = tag_end(lower, m + 5);
    if (gt == npos) return std::nullopt;
    // Moved forward before the checks below, so that each "continue" goes on to a later tag.
    pos = m + 5;
    std::string_view tag = std::string_view(lower).substr(m, gt - m);
    if (!contains(tag, marker)) continue;
    size_t c = tag.find("content=");
    if (c == npos) continue;
    size_t v = c + 8;
    std::string_view raw;
    if (v < tag.size() && (tag[v] == '"' || tag[v] == '\'')) {
      size_t close = tag.find(tag[v], v + 1);
      if (close == npos) continue;
      // Cut from the original page to keep the capitals that the lower-cased tag has lost.
      raw = html.substr(m + v + 1, close - v - 1);
    } else {
      std::string_view t = tag.substr(std::min(v, tag.size()));
      size_t i = 0;
      while (i < t.size()) {
        size_t at = i;
        if (!is_unicode_space(utf8_next(t, at))) break;
        i = at;
      }
      if (i >= t.size()) continue;
      size_t e = i;
      while (e < t.size()) {
        size_t at = e;
        if (is_unicode_space(utf8_next(t, at))) break;
        e = at;
      }
      raw = html.substr(m + v + i, e - i);
    }
    std::string value(trim_unicode(decode_entities(raw)));
    // An empty value does not end the search; a later tag with the same marker may still supply
    // one.
    if (!value.empty()) return value;
  }
}

// A narrow text search, not a JSON parser: it looks at the first place where the quoted key occurs
// and gives nothing if no colon follows it.
std::optional<std::string> json_ld_string(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  size_t k = text.find(quoted);
  if (k == npos) return std::nullopt;
  size_t i = k + quoted.size();
  auto skip_space = [&] {
    while (i < text.size()) {
      size_t at = i;
      if (!is_unicode_space(utf8_next(text, at))) break;
      i = at;
    }
  };
  skip_space();
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  ++i;
  skip_space();
  if (i >= text.size()) return std::nullopt;
  // A nested object or list is answered by the first "name" found from there on, so "author":
  // {"name": "X"} gives "X". The remaining text is shorter each time, so the recursion ends.
  if (text[i] == '{' || text[i] == '[') return json_ld_string(text.substr(i), "name");
  if (text[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    char e = text[i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': break;
      case 'u': {
        // Four hexadecimal digits; a surrogate or a malformed number gives nothing.
        std::string_view digits = text.substr(i + 1, 4);
        // Plus signs are ruled out here because parse_number would accept one, and near the end of
        // the text fewer than four characters may be left.
        auto v = digits.size() == 4 && digits.find('+') == npos ? parse_number(digits, 16) : std::nullopt;
        if (v && !(*v >= 0xD800 && *v <= 0xDFFF)) append_utf8(out, *v);
        i += digits.size();
        break;
      }
      // Covers escaped quotes, slashes and backslashes, which stand for themselves.
      default: out += e;
    }
  }
  return std::nullopt;
}

std::string clean_page_title(std::string_view text) {
  std::string title(trim_unicode(text));
  for (std::string_view sep : {" | ", " \u2013 ", " \u2014 ", " - ", " :: "}) {
    size_t at = title.rfind(sep);
    if (at == std::string::npos) continue;
    std::string_view tail = trim_unicode(std::string_view(title).substr(at + sep.size()));
    // Only a short tail is taken for a site name: "Abide with Me | Hymns" loses one word, while a
    // tail of four words stays as part of the title. Each separator is tried once, in the order
    // listed.
    if (count_words(tail) <= 3 && tail.size() < 25) title = std::string(trim_unicode(std::string_view(title).substr(0, at)));
  }
  for (std::string_view suffix : {" lyrics", " Lyrics", " LYRICS"}) {
    if (title.size() > 6 && ends_with(title, suffix))
      title = std::string(trim_unicode(std::string_view(title).substr(0, title.size() - suffix.size())));
  }
  std::string kept;
  kept.reserve(title.size());
  for (size_t i = 0; i < title.size();) {
    size_t start = i;
    char32_t c = utf8_next(title, i);
    // Zero-width characters and the byte order mark are not white space, so collapsing would leave
    // them in the title, invisible but able to spoil comparisons.
    if ((c >= 0x200B && c <= 0x200D) || c == 0xFEFF) continue;
    kept.append(title, start, i - start);
  }
  return collapse_white_space(kept);
}

std::pair<std::string, std::optional<std::string>> split_title_by_phrase(std::string_view title) {
  const std::string lower = base::ascii_lower(title);
  for (std::string_view phrase : {" lyrics by ", " lyric by ", " lyrics written by ", " song by "}) {
    // The last occurrence is used, and the cut is made only if both sides have text. "Amazing
    // Grace lyrics by Some Choir" gives "Amazing Grace" and "Some Choir".
    size_t at = lower.rfind(phrase);
    if (at == std::string::npos) continue;
    std::string_view before = trim_unicode(title.substr(0, at));
    std::string_view after = trim_unicode(title.substr(at + phrase.size()));
    if (!before.empty() && !after.empty() && after.size() <= 120) return {std::string(before), std::string(after)};
  }
  return {std::string(title), std::nullopt};
}

std::optional<std::string> html_to_text(std::string_view inner) {
  static constexpr std::array<std::string_view, 10> CONTAINERS = {
      "ul", "ol", "div", "form", "aside", "table", "figure", "section", "article", "blockquote"};
  const std::string lower = base::ascii_lower(inner);
  std::vector<std::string_view> paragraphs;
  int depth = 0;
  size_t pos = 0;
  for (;;) {
    size_t lt = lower.find('<', pos);
    if (lt == npos) break;
    size_t gt = tag_end(lower, lt + 1);
    if (gt == npos) break;
    pos = gt + 1;
    bool closing = lt + 1 < lower.size() && lower[lt + 1] == '/';
    std::string name = tag_name(lower, lt);
    bool container = false;
    for (auto c : CONTAINERS) container = container || name == c;
    if (container) {
      // The depth can fall below zero when the fragment closes more containers than it opens,
      // which is why paragraphs are taken at any depth below 1. Paragraphs inside an inner
      // container are left out of the list.
      if (closing) --depth;
      else if (!(gt > 0 && lower[gt - 1] == '/')) ++depth;
    } else if (name == "p" && !closing && depth < 1) {
      size_t end = lower.find("</p", gt + 1);
      if (end != npos) {
        paragraphs.push_back(inner.substr(gt + 1, end - gt - 1));
        pos = end;
      }
    }
  }
  std::optional<std::string> text;
  if (paragraphs.size() >= 2) {
    std::vector<std::string> kept;
    for (auto p : paragraphs) {
      std::string t = normalize_song_text(strip_tags(p, false));
      if (!t.empty()) kept.push_back(std::move(t));
    }
    if (kept.size() > 1) {
      size_t single = 0;
      for (const auto& k : kept)
        if (k.find('\n') == std::string::npos) ++single;
      // Decides whether a paragraph is a line or a stanza. With 3 of 4 paragraphs on a single
      // line, 12 < 12 is false and they are joined as lines; with 2 of 4, 8 < 12 holds and a blank
      // line goes between them.
      std::string joined = join(kept, 4 * single < 3 * kept.size() ? "\n\n" : "\n");
      std::string t = normalize_song_text(joined);
      if (passes_lyric_test(t)) text = std::move(t);
    }
  }
  if (!text) {
    std::string flat = normalize_song_text(strip_tags(inner, false));
    // If the fragment has <br tags, line breaks are given by markup and the flat text stands
    // whatever its score. Otherwise the source's own line breaks are tried, and used only if the
    // result then looks like lyrics.
    if (lyric_score(flat) > 0 || contains(lower, "<br")) {
      text = std::move(flat);
    } else {
      std::string lines = normalize_song_text(strip_tags(inner, true));
      text = lyric_score(lines) > 0 ? std::move(lines) : std::move(flat);
    }
  }
  // Navigation lists and related-song blocks are mostly links.
  uint64_t m = non_blank_lines(*text);
  uint64_t anchors = 0;
  for (size_t at = lower.find("<a"); at != npos; at = lower.find("<a", at + 2)) {
    char next = at + 2 < lower.size() ? lower[at + 2] : '\0';
    // The next character must end the name, or tags such as "<article" would count as links.
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '\f') ++anchors;
  }
  // Eight lines with four links are refused, with three they pass. Text without any filled line is
  // refused too.
  if (m == 0 || 2 * anchors >= m) return std::nullopt;
  return text;
}

std::optional<FetchedSong> extract_song_from_html(std::string_view page, std::string_view source_url) {
  const std::string cleaned = clean_page(page);

  std::optional<std::string> ld_title, ld_lyrics, ld_text, ld_author;
  // Reads the page as it came, because the cleaned copy has lost its script elements and the
  // structured data with them.
  for (const auto& block : collect_marked_elements(page, {"application/ld+json"})) {
    if (!ld_title) {
      auto t = json_ld_string(block, "name");
      if (t && !is_blank(*t)) ld_title = std::move(t);
    }
    for (std::string_view key : {"lyrics", "text", "recordingOf"}) {
      auto v = json_ld_string(block, key);
      if (!v) continue;
      std::string n = normalize_song_text(decode_entities(*v));
      if (!ld_lyrics && passes_json_ld_test(n)) ld_lyrics = n;
      // The longest text is kept even if it fails the lyric test, for instance because its line
      // breaks are missing. It then serves below to recognize the element that shows the same
      // words.
      if (!n.empty() && (!ld_text || n.size() > ld_text->size())) ld_text = n;
    }
    if (!ld_author) {
      for (std::string_view key : {"byArtist", "author", "composer"}) {
        auto v = json_ld_string(block, key);
        if (v && v->size() <= AUTHOR_MAX && !is_blank(*v)) {
          ld_author = std::move(v);
          break;
        }
      }
    }
  }

  std::optional<std::string> lyrics = ld_lyrics;
  if (!lyrics) {
    static const std::vector<std::string_view> MARKERS = {
        "lyric", "songtext", "song-text", "hymn", "verse", "post-content", "entry-content", "property='text'",
        "property=\"text\""};
    std::vector<std::string> candidates;
    for (const auto& inner : collect_marked_elements(cleaned, MARKERS))
      if (auto t = html_to_text(inner)) candidates.push_back(std::move(*t));
    if (ld_text) {
      std::string key = comparison_key(*ld_text);
      // A short key could occur in an element by chance, so fewer than 40 bytes are not used as
      // evidence.
      if (key.size() >= 40) {
        const std::string* kept = nullptr;
        uint64_t kept_score = 0;
        for (const auto& c : candidates) {
          std::string ck = comparison_key(c);
          // The element's text must lie wholly within the structured text and cover at least half
          // of it: for a key of 100 bytes, 50 are enough and 49 are not.
          if (2 * ck.size() < key.size() || !contains(key, ck)) continue;
          uint64_t s = lyric_score(c);
          // On equal scores the later candidate wins; inner elements come after the ones around
          // them, so this favours the tighter one.
          if (!kept || s >= kept_score) {
            kept = &c;
            kept_score = s;
          }
        }
        if (kept && kept_score > 0) lyrics = *kept;
      }
    }
    if (!lyrics) lyrics = pick_best_lyrics(candidates);
    if (!lyrics) {
      std::vector<std::string> blocks;
      // In preformatted text the source line breaks are what the reader sees, so they are kept
      // while the tags are stripped.
      for (const auto& inner : collect_marked_elements(cleaned, {"<pre"}))
        blocks.push_back(normalize_song_text(strip_tags(inner, true)));
      lyrics = pick_best_lyrics(blocks);
    }
    if (!lyrics) return std::nullopt;
  }

  std::optional<std::string> raw_title = ld_title;
  if (!raw_title) raw_title = meta_content(page, "og:title");
  if (!raw_title) raw_title = meta_content(page, "twitter:title");
  if (!raw_title) {
    const std::string lower = base::ascii_lower(page);
    for (size_t at = lower.find("<title"); at != npos; at = lower.find("<title", at + 1)) {
      char next = at + 6 < lower.size() ? lower[at + 6] : '\0';
      // Goes on looking when the match is only the start of a longer name. The first real title
      // element ends the search, whether or not it could be read.
      if (is_ascii_alnum(next) || next == '-') continue;
      if (auto inner = element_inner_html(page, lower, at, "title")) raw_title = strip_tags(*inner, false);
      break;
    }
  }
  std::string title = raw_title ? clean_page_title(*raw_title) : std::string();
  if (title.empty()) title = "Untitled";
  // The title has been cleaned once already, so a trailing site name is gone before the author is
  // split off and does not end up in the name. The remaining part is cleaned again below.
  auto [phrase_title, phrase_author] = split_title_by_phrase(title);
  title = clean_page_title(phrase_title);

  std::optional<std::string> author = phrase_author;
  if (!author) author = ld_author;
  // The quotes belong to the marker, so it matches name="author" but not a longer value such as
  // "article:author".
  if (!author) author = meta_content(page, "\"author\"");
  if (author) {
    std::string t(trim_unicode(*author));
    author = (t.empty() || t.size() > AUTHOR_MAX) ? std::nullopt : std::optional<std::string>(t);
  }

  std::optional<std::string> copyright;
  // Takes the first source line that qualifies, read from the cleaned page, so notices inside
  // removed elements such as a footer are not seen. A line above the limit is passed over, and the
  // search goes on.
  for (auto line : split_lines(cleaned)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string t = normalize_song_text(strip_tags(line, false));
    bool qualifies = contains(t, "\u00A9") || contains(base::ascii_lower(t), "copyright ") ||
                     contains(ascii_upper_copy(t), "CCLI");
    if (qualifies && !t.empty() && t.size() <= COPYRIGHT_MAX) {
      copyright = std::move(t);
      break;
    }
  }
  return FetchedSong{std::move(title), std::move(author), std::move(*lyrics), std::move(copyright),
                     std::string(source_url)};
}

}  // namespace vantora::songs
