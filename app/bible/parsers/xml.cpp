// Zefania XML through pugixml. The parser and every walk below are
// iterative, so neither a 100 MB single line nor a deeply nested file can
// exhaust the stack; a document that stops being well-formed keeps what was
// read up to that point.
#include <pugixml.hpp>

#include <charconv>

#include "app/bible/parsers/parsers.h"
#include "app/bible/parsers/text_passes.h"
#include "app/shell/text.h"

namespace vantora::bible {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != lower[i]) return false;
  return true;
}

size_t ifind(std::string_view hay, std::string_view lower, size_t from = 0) {
  if (lower.size() > hay.size()) return std::string_view::npos;
  for (size_t i = from; i + lower.size() <= hay.size(); ++i) {
    if (ascii_lower(hay[i]) != lower[0]) continue;
    size_t k = 1;
    while (k < lower.size() && ascii_lower(hay[i + k]) == lower[k]) ++k;
    if (k == lower.size()) return i;
  }
  return std::string_view::npos;
}

bool is_element(pugi::xml_node n, std::string_view lower) {
  return n.type() == pugi::node_element && iequals(n.name(), lower);
}

// Calls f for every element of that name inside `scope`, in document order,
// without looking inside a match (matches do not nest, as in a text search).
template <class F>
void each_element(pugi::xml_node scope, std::string_view lower, F&& f) {
  pugi::xml_node n = scope.first_child();
  while (n) {
    bool descend = true;
    if (is_element(n, lower)) {
      f(n);
      descend = false;
    }
    if (descend && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != scope && !n.next_sibling()) n = n.parent();
    if (n == scope) break;
    n = n.next_sibling();
  }
}

pugi::xml_node first_element(pugi::xml_node scope, std::string_view lower) {
  pugi::xml_node found;
  each_element(scope, lower, [&](pugi::xml_node n) {
    if (!found) found = n;
  });
  return found;
}

// The element's content as written, every child tag replaced by one space
// (the text between tags, and inside child elements, stays).
std::string raw_content(pugi::xml_node scope) {
  std::string out;
  pugi::xml_node n = scope.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      // A '>' outside a tag is dropped, as the tag pass of the raw text does.
      for (const char* c = n.value(); *c; ++c)
        if (*c != '>') out += *c;
    }
    if (n.type() == pugi::node_element) {
      out += ' ';
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
    }
    while (n != scope && !n.next_sibling()) {
      n = n.parent();
      if (n != scope) out += ' ';
    }
    if (n == scope) break;
    n = n.next_sibling();
  }
  return out;
}

// What follows the element's name inside its start tag, as written.
std::string_view start_tag_attributes(std::string_view text, pugi::xml_node n) {
  auto at = static_cast<size_t>(n.offset_debug());
  if (at >= text.size()) return {};
  if (text[at] == '<') ++at;
  at += std::string_view(n.name()).size();
  size_t end = text.find('>', at);
  if (end == std::string_view::npos) end = text.size();
  return text.substr(at, end - at);
}

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// name\s*=\s*"value": double-quoted values only, exactly as written; the name
// may end a longer attribute name.
std::optional<std::string> xml_attribute(std::string_view attrs, std::string_view lower_name) {
  for (size_t at = ifind(attrs, lower_name); at != std::string_view::npos; at = ifind(attrs, lower_name, at + 1)) {
    size_t j = at + lower_name.size();
    while (j < attrs.size() && is_space_byte(attrs[j])) ++j;
    if (j >= attrs.size() || attrs[j] != '=') continue;
    ++j;
    while (j < attrs.size() && is_space_byte(attrs[j])) ++j;
    if (j >= attrs.size() || attrs[j] != '"') continue;
    size_t close = attrs.find('"', j + 1);
    if (close == std::string_view::npos) continue;
    return std::string(attrs.substr(j + 1, close - j - 1));
  }
  return std::nullopt;
}

std::optional<int64_t> attribute_number(std::string_view attrs, std::string_view lower_name) {
  auto v = xml_attribute(attrs, lower_name);
  if (!v) return std::nullopt;
  std::string_view t = trim_unicode(*v);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  if (t[0] == '-' && t.size() == 1) return std::nullopt;
  return n;
}

std::optional<std::string> element_text(pugi::xml_node info, std::string_view lower_name) {
  if (!info) return std::nullopt;
  pugi::xml_node e = first_element(info, lower_name);
  if (!e) return std::nullopt;
  std::string text = finish_markup_text(raw_content(e));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string clean_xml_text(std::string_view raw) { return finish_markup_text(strip_tags(raw)); }

Result<ParsedBible> parse_xml_bible(std::string_view text, std::string_view default_name) {
  if (ifind(text, "<xmlbible") == std::string_view::npos && ifind(text, "<biblebook") == std::string_view::npos)
    return fail(AppError::invalid_input("Unsupported XML format. Only Zefania XML Bibles are supported for now."));
  pugi::xml_document doc;
  // No entity decoding here: the text passes decode references themselves,
  // so an escaped entity is decoded twice as the format's files expect.
  (void)doc.load_buffer(text.data(), text.size(), pugi::parse_minimal | pugi::parse_fragment | pugi::parse_cdata,
                        pugi::encoding_utf8);

  ParsedBible bible;
  bible.source_format = "xml";
  each_element(doc, "biblebook", [&](pugi::xml_node book_node) {
    std::string_view attrs = start_tag_attributes(text, book_node);
    auto token = xml_attribute(attrs, "bnumber");
    if (!token) token = xml_attribute(attrs, "bname");
    if (!token) return;
    auto book = book_number_from_token(*token);
    if (!book) return;
    each_element(book_node, "chapter", [&](pugi::xml_node chapter_node) {
      auto chapter = attribute_number(start_tag_attributes(text, chapter_node), "cnumber");
      if (!chapter || *chapter < 1) return;
      each_element(chapter_node, "vers", [&](pugi::xml_node verse_node) {
        auto verse = attribute_number(start_tag_attributes(text, verse_node), "vnumber");
        if (!verse || *verse < 1) return;
        std::string body = finish_markup_text(raw_content(verse_node));
        if (body.empty()) return;
        bible.verses.push_back(ParsedVerse{*book, *chapter, *verse, std::move(body)});
      });
    });
  });
  if (bible.verses.empty())
    return fail(AppError::invalid_input("No verses could be read from this XML file (expected Zefania format)."));

  // Only a plain <INFORMATION> start tag counts.
  pugi::xml_node info;
  each_element(doc, "information", [&](pugi::xml_node n) {
    if (!info && start_tag_attributes(text, n).empty()) info = n;
  });
  std::optional<std::string> biblename;
  if (pugi::xml_node root = first_element(doc, "xmlbible"))
    biblename = xml_attribute(start_tag_attributes(text, root), "biblename");
  if (auto title = element_text(info, "title")) bible.full_name = *title;
  else if (biblename) bible.full_name = *biblename;
  else bible.full_name = std::string(default_name);
  bible.abbreviation = element_text(info, "identifier");
  bible.language = element_text(info, "language");
  bible.copyright = element_text(info, "rights");
  if (!bible.copyright) bible.copyright = element_text(info, "publisher");
  return bible;
}

}  // namespace vantora::bible
