#pragma once
// Number words, their misheard homophones, and the readers of numbers that
// were heard as digits or words.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantora::scripture {

struct NumberWord {
  std::string_view word;
  int64_t value;
};

// one .. nineteen, in table order.
extern const std::vector<NumberWord> UNIT_NUMBER_WORDS;
// twenty .. ninety, in table order.
extern const std::vector<NumberWord> TENS_NUMBER_WORDS;
// too, fore, won, ate, tree, fife, tin, nein, wand.
extern const std::vector<NumberWord> NUMBER_HOMOPHONE_WORDS;

// The 99 number words 1..99 (hyphened tens-and-unit forms included), in
// build order.
const std::vector<std::pair<std::string, int64_t>>& number_word_entries();
// Exact, lower-case look-ups; nothing for words that are not keys.
std::optional<int64_t> number_word_value(std::string_view lowered);
std::optional<int64_t> number_homophone_value(std::string_view lowered);

// Trimmed and lower-cased, read as a number word, then as a homophone, then
// as leading digits; 0 when no reading gives a number.
int64_t parse_number_word(std::string_view text);

// An optional sign and the ASCII digits after it; 0 for none, a lone sign or
// a value that does not fit.
int64_t leading_integer(std::string_view text);

std::string number_to_text(int64_t value);

// A number the next spoken words may still extend: 1..9, the tens 20..90
// and 100 ("twenty" may become "twenty three").
constexpr bool is_open_number(int64_t n) {
  return (n >= 1 && n <= 9) || (n >= 20 && n <= 90 && n % 10 == 0) || n == 100;
}

// Alternations for the patterns, longest first (by characters, stable).
const std::string& number_word_alternation();
const std::string& number_homophone_alternation();
const std::string& units_alternation();  // one .. nine
const std::string& tens_alternation();   // twenty .. ninety
const std::string& teens_alternation();  // ten .. nineteen

// Stable sort by character count, longest first, joined with "|".
std::string longest_first_alternation(std::vector<std::string> words);

}  // namespace vantora::scripture
