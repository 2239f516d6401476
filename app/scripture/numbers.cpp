#include "app/scripture/numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "app/scripture/unicode_text.h"

namespace vantora::scripture {

const std::vector<NumberWord> UNIT_NUMBER_WORDS = {
    {"one", 1},       {"two", 2},        {"three", 3},     {"four", 4},       {"five", 5},
    {"six", 6},       {"seven", 7},      {"eight", 8},     {"nine", 9},       {"ten", 10},
    {"eleven", 11},   {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},  {"fifteen", 15},
    {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
};

const std::vector<NumberWord> TENS_NUMBER_WORDS = {
    {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
    {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90},
};

const std::vector<NumberWord> NUMBER_HOMOPHONE_WORDS = {
    {"too", 2}, {"fore", 4}, {"won", 1}, {"ate", 8}, {"tree", 3},
    {"fife", 5}, {"tin", 10}, {"nein", 9}, {"wand", 1},
};

namespace {

struct WordMap {
  std::vector<std::pair<std::string, int64_t>> entries;
  std::unordered_map<std::string_view, int64_t> index;
  size_t longest = 0;
};

const WordMap& word_map() {
  static const WordMap map = [] {
    WordMap m;
    for (const auto& u : UNIT_NUMBER_WORDS) m.entries.emplace_back(u.word, u.value);
    for (const auto& t : TENS_NUMBER_WORDS) m.entries.emplace_back(t.word, t.value);
    for (const auto& t : TENS_NUMBER_WORDS)
      for (const auto& u : UNIT_NUMBER_WORDS)
        if (u.value < 10)
          m.entries.emplace_back(std::string(t.word) + "-" + std::string(u.word), t.value + u.value);
    for (const auto& [w, v] : m.entries) {
      m.index.emplace(w, v);
      m.longest = std::max(m.longest, w.size());
    }
    return m;
  }();
  return map;
}

const std::unordered_map<std::string_view, int64_t>& homophones() {
  static const auto map = [] {
    std::unordered_map<std::string_view, int64_t> m;
    for (const auto& h : NUMBER_HOMOPHONE_WORDS) m.emplace(h.word, h.value);
    return m;
  }();
  return map;
}

std::vector<std::string> words_of(const std::vector<NumberWord>& table, int64_t lo, int64_t hi) {
  std::vector<std::string> out;
  for (const auto& w : table)
    if (w.value >= lo && w.value <= hi) out.emplace_back(w.word);
  return out;
}

}  // namespace

const std::vector<std::pair<std::string, int64_t>>& number_word_entries() { return word_map().entries; }

std::optional<int64_t> number_word_value(std::string_view lowered) {
  // Most words asked about are no number: told by their length and first
  // letter before any hashing.
  // A bit a first letter for each length, one cache line for the table;
  // every number word starts with a lower-case letter.
  constexpr size_t LONGEST = 15;
  static const std::array<uint32_t, LONGEST + 1> possible = [] {
    std::array<uint32_t, LONGEST + 1> t{};
    for (const auto& [w, v] : word_map().entries)
      if (!w.empty() && w.size() <= LONGEST) t[w.size()] |= 1u << (w.front() - 'a');
    return t;
  }();
  const bool short_enough = word_map().longest <= LONGEST;
  if (short_enough && (lowered.empty() || lowered.size() > LONGEST || lowered.front() < 'a' ||
                       lowered.front() > 'z' || ((possible[lowered.size()] >> (lowered.front() - 'a')) & 1u) == 0))
    return std::nullopt;
  const auto& idx = word_map().index;
  auto it = idx.find(lowered);
  if (it == idx.end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> number_homophone_value(std::string_view lowered) {
  // The homophones are a few short words: a word of another length is none.
  static const auto lengths = [] {
    std::pair<size_t, size_t> shortest_longest{SIZE_MAX, 0};
    for (const auto& h : NUMBER_HOMOPHONE_WORDS) {
      shortest_longest.first = std::min(shortest_longest.first, h.word.size());
      shortest_longest.second = std::max(shortest_longest.second, h.word.size());
    }
    return shortest_longest;
  }();
  if (lowered.size() < lengths.first || lowered.size() > lengths.second) return std::nullopt;
  const auto& idx = homophones();
  auto it = idx.find(lowered);
  if (it == idx.end()) return std::nullopt;
  return it->second;
}

int64_t parse_number_word(std::string_view text) {
  // Every number word and homophone is letters: a sign or a digit first is
  // read as digits, and lower-casing would change none of them.
  const std::string_view trimmed = trim_unicode_space(text);
  if (!trimmed.empty() && ((trimmed[0] >= '0' && trimmed[0] <= '9') || trimmed[0] == '+' || trimmed[0] == '-'))
    return leading_integer(trimmed);
  std::string lowered = to_lower_full(trimmed);
  std::string_view k = trim_unicode_space(lowered);
  if (auto v = number_word_value(k)) return *v;
  if (auto v = number_homophone_value(k)) return *v;
  return leading_integer(k);
}

int64_t leading_integer(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    negative = t[i] == '-';
    ++i;
  }
  size_t digits_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == digits_start) return 0;
  // The digits with a minus sign before them, read where they stand.
  const char* first = t.data() + digits_start - (negative ? 1 : 0);
  const char* last = t.data() + i;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return 0;
  return value;
}

std::string number_to_text(int64_t value) { return std::to_string(value); }

std::string longest_first_alternation(std::vector<std::string> words) {
  std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
    return char_count(a) > char_count(b);
  });
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += '|';
    out += w;
  }
  return out;
}

const std::string& number_word_alternation() {
  static const std::string alt = [] {
    std::vector<std::string> words;
    for (const auto& [w, v] : number_word_entries())
      if (w.find(' ') == std::string::npos) words.push_back(w);
    return longest_first_alternation(std::move(words));
  }();
  return alt;
}

const std::string& number_homophone_alternation() {
  static const std::string alt = longest_first_alternation(words_of(NUMBER_HOMOPHONE_WORDS, 0, 100));
  return alt;
}

const std::string& units_alternation() {
  static const std::string alt = longest_first_alternation(words_of(UNIT_NUMBER_WORDS, 1, 9));
  return alt;
}

const std::string& tens_alternation() {
  static const std::string alt = longest_first_alternation(words_of(TENS_NUMBER_WORDS, 20, 90));
  return alt;
}

const std::string& teens_alternation() {
  static const std::string alt = longest_first_alternation(words_of(UNIT_NUMBER_WORDS, 10, 19));
  return alt;
}

}  // namespace vantora::scripture
