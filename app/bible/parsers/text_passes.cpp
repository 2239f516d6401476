/*
 * Turns marked-up text into plain text in separate passes, each building a new string and sharing
 * no state, so the order of calls decides the result. Tags have to go before references are
 * decoded, or a decoded '<' would be taken for a tag.
 */
#include "app/bible/parsers/text_passes.h"

#include <cstdint>

#include "app/base/utf8.h"
#include "app/bible/imported.h"

namespace vantora::bible {

std::string strip_tags(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool in_tag = false;
  for (char c : raw) {
    // A '<' that is never closed drops everything after it: "a < b" leaves "a" and two spaces.
    if (c == '<') {
      out += ' ';
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

std::string decode_numeric_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t at = text.find("&#", i);
    if (at == std::string_view::npos) break;
    out.append(text.substr(i, at - i));
    size_t j = at + 2;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j == at + 2 || j >= text.size() || text[j] != ';') {
      // Only the "&#" is copied and the scan resumes right behind it, so "&#&#65;" still gives
      // "&#A".
      out.append(text.substr(at, 2));
      i = at + 2;
      continue;
    }
    uint64_t value = 0;
    bool too_big = false;
    for (size_t k = at + 2; k < j; ++k) {
      value = value * 10 + static_cast<uint64_t>(text[k] - '0');
      // Checked after each digit, so the 64-bit value cannot overflow however long the number is.
      if (value > UINT32_MAX) {
        too_big = true;
        break;
      }
    }
    if (!too_big && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF))
      base::append_utf8(out, static_cast<uint32_t>(value));
    i = j + 1;
  }
  out.append(text.substr(i));
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, i)) {
    out.append(text.substr(i, at - i));
    out.append(to);
    // Inserted text is not searched again. `from` must not be empty, or the position would never
    // advance.
    i = at + from.size();
  }
  out.append(text.substr(i));
  return out;
}

std::string finish_markup_text(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return collapse_whitespace(text);
  std::string s = decode_numeric_references(text);
  s = replace_all(s, "&nbsp;", " ");
  // Running before the passes below makes "&amp;lt;" end as "<", whereas "&amp;nbsp;" ends as
  // "&nbsp;" because that pass is already over.
  s = replace_all(s, "&amp;", "&");
  s = replace_all(s, "&lt;", "<");
  s = replace_all(s, "&gt;", ">");
  s = replace_all(s, "&quot;", "\"");
  return collapse_whitespace(s);
}

}  // namespace vantora::bible
