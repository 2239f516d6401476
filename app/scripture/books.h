#pragma once
// The canonical book table with its short forms and mishearings, the book
// lookup, the book-name alternation of the reference patterns, and the
// compact book tokens of imported Bible files.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/chapter_counts.h"

namespace vantora::scripture {

struct BookAliasEntry {
  int number = 0;
  std::string name;
  bool single_chapter = false;
  std::vector<std::string> aliases;
};

struct BookAliasValue {
  std::string name;
  int number = 0;
  bool single_chapter = false;
};

struct BookMatch {
  std::string book;           // canonical display name
  std::string matched_input;  // the text given, unchanged
  int number = 0;
  bool single_chapter = false;
  bool fuzzy = false;
};

// The 66 rows in canonical order, numbered books with their comma forms.
std::vector<BookAliasEntry> build_book_aliases();

// The aliases followed by "p, base" for every ordinal form p whose "p base"
// is already an alias.
std::vector<std::string> numbered_book_aliases(const std::vector<std::string>& aliases,
                                               std::string_view base);

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct BookAliasLookup {
  std::unordered_map<std::string, BookAliasValue, StringHash, std::equal_to<>> keys;
  std::vector<std::pair<std::string, BookAliasValue>> all_keys;
  std::vector<std::pair<std::string, BookAliasValue>> fuzzy_candidates;
  std::vector<std::u32string> fuzzy_chars;  // candidates decoded, same order
};

const BookAliasLookup& book_alias_lookup();

// Book names as preachers say them and speech engines mishear them that are
// read only in front of a chapter number ("two timothy one seven", "he
// brews 12:2", "collisions 3:23"): the canonical name for one or two
// lower-case words, or nothing. Elsewhere they are ordinary words.
std::optional<std::string_view> spoken_book_before_number(std::string_view lowered_words);

// A heard or typed book name to its book; nothing for empty, blank or
// ill-formed input and for names too far from every alias.
std::optional<BookMatch> lookup_book_alias(std::string_view text, bool allow_prefix);

// Every key of the lookup, longest first, escaped, joined with "|".
const std::string& book_alias_alternation();
// The same keys as a pattern of their shared beginnings, matching what the
// list matches in the same order; the form the reference patterns use.
const std::string& book_alias_tree();

// Where in the text the first book name of the patterns' list could stand
// as a word of its own (a key, in any letter case, with no letter or digit
// right before or after it): a pattern that needs a whole book name there,
// as the reference patterns do, matches nowhere before it. The text's size
// when no key stands in it; 0 when the text is not all ASCII (a letter
// beyond ASCII may fold onto one of a key).
size_t first_possible_book_word(std::string_view text);
// The same from `from` on (a letter or digit just before it still counts);
// `from` itself when the text is not all ASCII.
size_t next_possible_book_word(std::string_view text, size_t from);

// Book number of a token of an imported Bible file ("1Sam", "Song of Songs").
std::optional<int> book_token_number(std::string_view token);
size_t book_token_key_count();

// Lower-cased with only ASCII letters and digits kept.
std::string compact_book_token(std::string_view text);

}  // namespace vantora::scripture
