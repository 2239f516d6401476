// JSON Bibles through the records engine's strict reader (which refuses
// nesting deeper than 127 levels before it could exhaust the stack).
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "app/bible/parsers/parsers.h"
#include "app/records/json.h"
#include "app/shell/text.h"

namespace vantora::bible {

namespace {

using records::Json;
using Keys = std::initializer_list<const char*>;

// Order matters in these lists, since first_present stops at the first key it finds even when the
// value is null. A verse with "book": null and "book_name": "Genesis" is therefore skipped.
constexpr Keys VERSE_BOOK = {"book", "book_name", "bookName", "b", "book_number", "bookNumber"};
constexpr Keys VERSE_CHAPTER = {"chapter", "chapter_number", "c"};
constexpr Keys VERSE_VERSE = {"verse", "verse_number", "v"};
constexpr Keys TEXT = {"text", "t", "content"};
constexpr Keys ENTRY_BOOK = {"book", "name", "number", "osis", "abbrev"};
constexpr Keys CHAPTER_NUMBER = {"chapter", "number", "c"};
constexpr Keys VERSE_NUMBER = {"verse", "number", "v"};

// The value of the first key present, whatever it holds.
const Json* first_present(const Json& obj, Keys keys) {
  for (const char* k : keys) {
    auto it = obj.find(k);
    // The pointer leads into obj itself, so it is valid only while obj lives unchanged.
    if (it != obj.end()) return &*it;
  }
  return nullptr;
}

// Strings may hold digits only, so " 2 " gives 2 but "+2", "-1" and "2.0" give nothing, although
// the JSON number -1 is accepted.
std::optional<int64_t> json_integer(const Json& v) {
  if (v.is_string()) {
    std::string_view t = trim_unicode(v.get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    for (char c : t)
      if (c < '0' || c > '9') return std::nullopt;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return n;
  }
  // Tested ahead of the signed case so that a value beyond int64_t is clamped:
  // 18446744073709551615 becomes 9223372036854775807.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 1.0 counts as 1, 2.5 as nothing.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // The bound is 2^63 as a double. Casting a value at or above it to int64_t would be undefined,
    // so both ends are clamped first.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// A string may name the book or give its number; a JSON number has to be whole and within 1..66,
// so 1.0 is Genesis and 67 is nothing.
std::optional<int64_t> json_book(const Json& v) {
  if (v.is_string()) return book_number_from_token(v.get_ref<const std::string&>());
  if (v.is_number()) {
    auto n = json_integer(v);
    if (n && *n >= 1 && *n <= 66) return n;
  }
  return std::nullopt;
}

// Takes a null pointer so that the result of first_present can be passed straight in.
std::optional<std::string> trimmed_text(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string_view t = trim_unicode(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Unlike first_present, this moves on past a blank or non-string value: with "name": "  " and
// "fullName": "My Bible" it gives "My Bible".
std::optional<std::string> first_json_string(const Json& obj, Keys keys) {
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it == obj.end()) continue;
    if (auto t = trimmed_text(&*it)) return t;
  }
  return std::nullopt;
}

template <class F>
std::optional<int64_t> read_key(const Json& obj, Keys keys, F read) {
  const Json* v = first_present(obj, keys);
  if (v == nullptr) return std::nullopt;
  return read(*v);
}

void read_json_verses(const Json& items, std::vector<ParsedVerse>& out) {
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    auto book = read_key(item, VERSE_BOOK, json_book);
    auto chapter = read_key(item, VERSE_CHAPTER, json_integer);
    auto verse = read_key(item, VERSE_VERSE, json_integer);
    auto text = trimmed_text(first_present(item, TEXT));
    // The optionals are tested before they are dereferenced. One bad field drops only this verse;
    // order and duplicates are kept as they stand in the file.
    if (!book || !chapter || !verse || *chapter < 1 || *verse < 1 || !text) continue;
    out.push_back(ParsedVerse{*book, *chapter, *verse, std::move(*text)});
  }
}

void read_books(const Json& books, std::vector<ParsedVerse>& out) {
  for (const Json& entry : books) {
    if (!entry.is_object()) continue;
    auto book = read_key(entry, ENTRY_BOOK, json_book);
    if (!book) continue;
    auto chapters = entry.find("chapters");
    if (chapters == entry.end() || !chapters->is_array()) continue;
    for (const Json& ch : *chapters) {
      if (!ch.is_object()) continue;
      auto chapter = read_key(ch, CHAPTER_NUMBER, json_integer);
      if (!chapter) continue;
      auto verses = ch.find("verses");
      if (verses == ch.end() || !verses->is_array()) continue;
      int64_t position = 0;
      for (const Json& v : *verses) {
        // Counted before the element is looked at, so skipped ones still take up a number: ["a",
        // "", "b"] gives verses 1 and 3.
        ++position;
        if (v.is_object()) {
          auto verse = read_key(v, VERSE_NUMBER, json_integer);
          auto text = trimmed_text(first_present(v, TEXT));
          if (verse && text) out.push_back(ParsedVerse{*book, *chapter, *verse, std::move(*text)});
        } else if (auto text = trimmed_text(&v)) {
          out.push_back(ParsedVerse{*book, *chapter, position, std::move(*text)});
        }
      }
    }
  }
}

// Takes book, chapter and verse from the keys. Metadata such as "name" sits among the books at the
// top level and drops out because the key is no book or its value no object. Verses come in the
// key order of Json, where "10" precedes "2".
void read_nested(const Json& root, std::vector<ParsedVerse>& out) {
  for (const auto& [book_key, book_value] : root.items()) {
    auto book = book_number_from_token(book_key);
    if (!book || !book_value.is_object()) continue;
    for (const auto& [chapter_key, chapter_value] : book_value.items()) {
      // Wrapping the key in a Json string applies the digits-only rule of json_integer to it.
      auto chapter = json_integer(Json(chapter_key));
      if (!chapter || !chapter_value.is_object()) continue;
      for (const auto& [verse_key, verse_value] : chapter_value.items()) {
        auto verse = json_integer(Json(verse_key));
        auto text = trimmed_text(&verse_value);
        if (!verse || !text) continue;
        out.push_back(ParsedVerse{*book, *chapter, *verse, std::move(*text)});
      }
    }
  }
}

}  // namespace

Result<ParsedBible> parse_json_bible(std::string_view text, std::string_view default_name) {
  auto parsed = records::parse_json(text);
  if (!parsed) return fail(AppError::invalid_input("The file is not valid JSON."));
  const Json& root = *parsed;
  ParsedBible bible;
  const Json* meta = nullptr;
  // The first shape that matches wins, even when it is empty: "verses": [] beside a filled "books"
  // ends in the no-verses error. An object where neither key holds an array is read as nested.
  if (root.is_object() && root.contains("verses") && root["verses"].is_array()) {
    read_json_verses(root["verses"], bible.verses);
    meta = &root;
  } else if (root.is_object() && root.contains("books") && root["books"].is_array()) {
    read_books(root["books"], bible.verses);
    meta = &root;
  } else if (root.is_array()) {
    read_json_verses(root, bible.verses);
  } else if (root.is_object()) {
    read_nested(root, bible.verses);
    meta = &root;
  } else {
    return fail(AppError::invalid_input("Unrecognized JSON Bible structure."));
  }
  if (bible.verses.empty()) return fail(AppError::invalid_input("No verses could be read from this JSON file."));
  bible.full_name = std::string(default_name);
  if (meta != nullptr) {
    if (auto name = first_json_string(*meta, {"name", "fullName", "full_name", "translation", "title"}))
      bible.full_name = *name;
    bible.abbreviation = first_json_string(*meta, {"abbreviation", "abbr", "identifier", "id"});
    bible.language = first_json_string(*meta, {"language", "lang"});
    bible.copyright = first_json_string(*meta, {"copyright", "rights", "license", "attribution"});
  }
  bible.source_format = "json";
  return bible;
}

}  // namespace vantora::bible
