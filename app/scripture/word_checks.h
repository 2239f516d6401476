#pragma once
// Small exact word and text helpers shared by the finder, the context
// finder and the utterance tests.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/pattern_engine.h"

namespace vantora::scripture {

// The lead-in and filler words, in order, and the same words joined by "|".
extern const std::vector<std::string_view> FILLER_WORDS;
extern const std::string_view FILLER_ALTERNATION;
// Short aliases that are also common words or mishearings.
extern const std::string_view RISKY_ALIASES;

// The text without leading and trailing characters that are not letters or
// digits (a view into the input).
std::string_view trim_matching_chars(std::string_view text);

// Pieces between white space, "," and "-", empty pieces skipped.
std::vector<std::string_view> split_number_words(std::string_view text);

// The pieces of split_number_words without the list words (v, v., vs, to,
// and, thru, verse, verses, through).
std::vector<std::string_view> verse_list_tokens(std::string_view text);

// Words cut at white space, trimmed to letters and digits, ASCII-lower-cased,
// empty ones skipped.
std::vector<std::string> clean_words(std::string_view text);

// clean_words without the connector words that open the text.
std::vector<std::string> words_after_connectors(std::string_view text);

// An optional "the", then an optional first/last/final with an optional
// number, at least one of the two, and nothing after.
bool is_which_verses_phrase(std::string_view text);

bool has_ascii_digit(std::string_view text);

// The first n words are lead-in filler (the last not "to") and the rest is
// a which-verses phrase.
bool filler_then_which_verses(const std::vector<std::string_view>& words, size_t n);

// The text of group "b" (the book) when it took part in the match.
std::optional<std::string> book_group_text(const Captures& caps);

// "verse", "verses", "chapter" or "chapters", blanks and case ignored.
bool is_verse_or_chapter_word(std::string_view text);

// at, uh, um, and, then, from, verse, verses, number (byte-exact).
bool is_connector_word(std::string_view word);

bool is_risky_alias(std::string_view word);

// "roman" or "hebrew", ASCII case ignored: a numbering or a language as
// much as a book.
bool is_language_word(std::string_view word);
inline bool is_roman_or_hebrew(std::string_view word) { return is_language_word(word); }

// Cleaned word that is empty or a discourse word (so, ok, now, amen, ...).
bool is_filler_word(std::string_view word);

// Only connector words follow `start`; the last word may also be the start
// of "verses" or "number", or "an", as a speaker cut off mid-word leaves it.
bool only_connectors_follow(std::string_view text, size_t start);

// Trimmed and lower-cased, digits or one number word, or digits-dash-digits.
bool is_number_item(std::string_view text);

// The text trimmed to letters and digits at both ends, ASCII-lower-cased.
std::string normalized_word(std::string_view text);

// The first (or last) white-space separated piece, cleaned; nothing when the
// text has no piece.
std::optional<std::string> edge_word(std::string_view text, bool last);

// True when `word` is exactly one of `words`.
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words);

}  // namespace vantora::scripture
