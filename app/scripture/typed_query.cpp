#include "app/scripture/typed_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <span>

#include "app/scripture/books.h"
#include "app/scripture/context_finder.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"

namespace vantora::scripture {

namespace {

constexpr int64_t MAX_CHAPTERS_IN_ONE_RANGE = 3;

bool is_ordinal(std::string_view w) {
  const std::string l = ascii_lower(w);
  return l == "1" || l == "2" || l == "3" || l == "i" || l == "ii" || l == "iii" || l == "first" || l == "second" ||
         l == "third" || l == "1st" || l == "2nd" || l == "3rd";
}

int64_t ordinal_number(std::string_view w) {
  const std::string l = ascii_lower(w);
  if (l == "i" || l == "first" || l == "1st") return 1;
  if (l == "ii" || l == "second" || l == "2nd") return 2;
  return 3;
}

bool starts_with_letter(std::string_view w) { return !w.empty() && std::isalpha(static_cast<unsigned char>(w[0])); }

// The number of a numbered book as it is written before the name: a digit,
// a roman numeral or an ordinal word or abbreviation, each with or without a
// period ("1", "1.", "I.", "ii", "1st.", "First"); 0 for anything else.
int64_t book_number_word(std::string_view w) {
  std::string l = ascii_lower(w);
  if (l.ends_with('.')) l.pop_back();
  if (l == "1" || l == "i" || l == "first" || l == "1st") return 1;
  if (l == "2" || l == "ii" || l == "second" || l == "2nd") return 2;
  if (l == "3" || l == "iii" || l == "third" || l == "3rd") return 3;
  return 0;
}

struct NumberedHead {
  std::string part;   // the head written as a plain digit ("1 John 1:1")
  int64_t number = 0;  // 0 when the part does not begin with a book number
};

NumberedHead read_numbered_head(std::string_view part) {
  auto words = split_unicode_space(part);
  if (words.size() < 2 || !starts_with_letter(words[1])) return {std::string(part), 0};
  const int64_t n = book_number_word(words[0]);
  if (n == 0) return {std::string(part), 0};
  const size_t rest = static_cast<size_t>(words[1].data() - part.data());
  return {std::to_string(n) + " " + std::string(part.substr(rest)), n};
}

// A book begins at word i: an ordinal and a word, or a word.
bool book_starts(const std::vector<std::string_view>& words, size_t i) {
  if (i >= words.size()) return false;
  if (is_ordinal(words[i]) && i + 1 < words.size() && starts_with_letter(words[i + 1])) return true;
  return starts_with_letter(words[i]);
}

// The parts of a typed query: split at ";", and at a comma that a book name
// follows ("John 3:16, Rom 8:28"; not "John 3:16, 18").
std::vector<std::string> split_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ';') {
      parts.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (c == ',') {
      auto words = split_unicode_space(text.substr(i + 1));
      if (book_starts(words, 0)) {
        parts.push_back(std::move(current));
        current.clear();
        continue;
      }
    }
    current += c;
  }
  parts.push_back(std::move(current));
  std::erase_if(parts, [](const std::string& p) { return trim_unicode_space(p).empty(); });
  return parts;
}

std::string without_dots(std::string_view w) {
  std::string out(w);
  std::erase(out, '.');
  return out;
}

bool starts_with_digit(std::string_view w) { return !w.empty() && std::isdigit(static_cast<unsigned char>(w[0])); }

// Short forms an operator types that are everyday words when spoken ("is",
// "am"): read as books only here, and only before a chapter number.
std::optional<std::string> typed_short_book(std::string_view word, bool numbered) {
  static constexpr std::pair<std::string_view, std::string_view> PLAIN[] = {
      {"is", "Isaiah"}, {"am", "Amos"}, {"mi", "Micah"}, {"na", "Nahum"}, {"lm", "Lamentations"}};
  static constexpr std::pair<std::string_view, std::string_view> NUMBERED[] = {{"sm", "Samuel"}};
  const std::string w = ascii_lower(without_dots(word));
  for (const auto& [key, book] : numbered ? std::span<const std::pair<std::string_view, std::string_view>>(NUMBERED)
                                          : std::span<const std::pair<std::string_view, std::string_view>>(PLAIN))
    if (w == key) return std::string(book);
  return std::nullopt;
}

// One part with its book written out; the text after the book unchanged.
std::string expand_part(std::string_view part) {
  auto words = split_unicode_space(part);
  if (!book_starts(words, 0)) return std::string(part);
  {
    const bool numbered = is_ordinal(words[0]) && words.size() > 1;
    const size_t at = numbered ? 1 : 0;
    if (at + 1 < words.size() && starts_with_digit(words[at + 1])) {
      if (auto book = typed_short_book(words[at], numbered)) {
        const size_t end = static_cast<size_t>(words[at].data() + words[at].size() - part.data());
        const std::string ordinal = numbered ? std::to_string(leading_integer(words[0]) > 0 ? leading_integer(words[0])
                                                                                             : ordinal_number(words[0])) +
                                                   " "
                                             : std::string();
        return ordinal + *book + std::string(part.substr(end));
      }
    }
  }
  size_t head = is_ordinal(words[0]) ? 2 : 1;
  while (head < words.size() && head < 5 && starts_with_letter(words[head])) ++head;
  // The longest run of words that names a book, the book's own text first.
  for (size_t n = head; n >= 1; --n) {
    std::string heard;
    for (size_t k = 0; k < n; ++k) heard += (k ? " " : "") + without_dots(words[k]);
    auto exact = lookup_book_alias(heard, false);
    if (exact && !exact->fuzzy) return std::string(part);
    auto prefix = lookup_book_alias(heard, true);
    if (prefix && !prefix->fuzzy && ascii_lower(heard) != ascii_lower(prefix->book)) {
      const size_t end = static_cast<size_t>(words[n - 1].data() + words[n - 1].size() - part.data());
      return prefix->book + std::string(part.substr(end));
    }
    if (n == 1) break;
  }
  return std::string(part);
}

ScriptureReference typed_reference(std::string book, int64_t chapter, int64_t first, std::optional<int64_t> last,
                                   std::string raw) {
  ScriptureReference r;
  r.book = std::move(book);
  r.chapter = chapter;
  r.verseStart = first;
  if (last && *last > first) r.verseEnd = last;
  r.confidence = 1.0;
  r.raw = std::move(raw);
  r.isFuzzyMatch = false;
  return r;
}

// "John 3:16-4:2": one reference a chapter, or a refusal when the range is
// backwards or too wide to put up.
bool read_cross_chapter(std::string_view part, TypedQuery& out) {
  auto m = TYPED_CROSS_CHAPTER_PATTERN->find(part);
  if (!m) return false;
  auto bm = lookup_book_alias(m->text_or_empty("book"), false);
  if (!bm) return false;
  const int64_t c1 = leading_integer(m->text_or_empty("c1")), v1 = leading_integer(m->text_or_empty("v1"));
  const int64_t c2 = leading_integer(m->text_or_empty("c2")), v2 = leading_integer(m->text_or_empty("v2"));
  const std::string raw(trim_unicode_space(part));
  const std::string label = fmt::format("{} {}:{}-{}:{}", bm->book, c1, v1, c2, v2);
  if (c2 == c1) {
    if (v2 < v1) {
      out.refused.push_back({label, "the range ends before it begins", fmt::format("{} {}:{}", bm->book, c1, v1)});
      return true;
    }
    out.references.push_back(typed_reference(bm->book, c1, v1, v2, raw));
    return true;
  }
  if (c2 < c1) {
    out.refused.push_back({label, "the range ends before it begins", fmt::format("{} {}:{}", bm->book, c1, v1)});
    return true;
  }
  auto last_of = [&](int64_t chapter) { return chapter_verse_count(bm->number, chapter); };
  if (c2 - c1 + 1 > MAX_CHAPTERS_IN_ONE_RANGE || !last_of(c1)) {
    std::optional<std::string> suggestion;
    if (auto last = last_of(c1)) suggestion = fmt::format("{} {}:{}-{}", bm->book, c1, v1, *last);
    out.refused.push_back(
        {label, fmt::format("a range over more than {} chapters is not put up at once", MAX_CHAPTERS_IN_ONE_RANGE),
         suggestion});
    return true;
  }
  for (int64_t c = c1; c <= c2; ++c) {
    const auto last = last_of(c);
    const int64_t first = c == c1 ? v1 : 1;
    const int64_t end = c == c2 ? v2 : last.value_or(v2);
    out.references.push_back(typed_reference(bm->book, c, first, end, raw));
  }
  return true;
}

}  // namespace

std::string expand_typed_book_prefixes(std::string_view text) {
  std::string out;
  for (const auto& part : split_parts(text)) {
    if (!out.empty()) out += "; ";
    out += expand_part(trim_unicode_space(part));
  }
  return out;
}

TypedQuery parse_typed_query(std::string_view text) {
  TypedQuery out;
  for (const auto& raw_part : split_parts(text)) {
    const NumberedHead head = read_numbered_head(trim_unicode_space(raw_part));
    const size_t before = out.references.size();
    std::string part = expand_part(head.part);
    // "Gen 36:23; 31:34": a part without a book is in the book before it.
    if (!out.references.empty() && !book_starts(split_unicode_space(part), 0))
      part = out.references.back().book + " " + part;
    if (!read_cross_chapter(part, out)) {
      auto refs = spread_verse_lists(part, parse_references(part, ReferenceContext{}, true), std::nullopt).references;
      if (refs.empty()) {
        if (auto book = parse_reference_query(part))
          refs.push_back(typed_reference(*book, 1, 1, std::nullopt, std::string(trim_unicode_space(part))));
      }
      for (auto& r : refs) out.references.push_back(std::move(r));
    }
    // A part that begins with a book number answers only that numbered
    // book; a name read without its number ("1. John" as John) is dropped,
    // so an unclear form answers nothing rather than the wrong book.
    if (head.number != 0) {
      const std::string numbered = std::to_string(head.number) + " ";
      auto from = out.references.begin() + static_cast<std::ptrdiff_t>(before);
      out.references.erase(std::remove_if(from, out.references.end(),
                                          [&](const ScriptureReference& r) { return !r.book.starts_with(numbered); }),
                           out.references.end());
    }
  }
  return out;
}

}  // namespace vantora::scripture
