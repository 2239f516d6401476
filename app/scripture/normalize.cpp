#include "app/scripture/normalize.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "app/scripture/books.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/pronunciation.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {

namespace {

// How far a word before "john verse" may sound from "second" or "third".
constexpr double MOST_JOHN_ORDINAL_DISTANCE = 0.7;

// The value of a word of `table` in any letter case. An ASCII word lower-
// cases as ASCII, so it is compared as it stands, without a lower-cased copy.
std::optional<int64_t> table_value(std::string_view word, const std::vector<NumberWord>& table) {
  if (ascii_prefix_length(word) == word.size()) {
    for (const auto& n : table)
      if (equal_ignoring_ascii_case(word, n.word)) return n.value;
    return std::nullopt;
  }
  std::string w = to_lower_full(word);
  for (const auto& n : table)
    if (n.word == w) return n.value;
  return std::nullopt;
}

std::optional<int64_t> unit_value(std::string_view word) { return table_value(word, UNIT_NUMBER_WORDS); }

std::optional<int64_t> tens_value(std::string_view word) { return table_value(word, TENS_NUMBER_WORDS); }

// Rewrites every match with `replace`, which answers the new text or
// nothing to keep the match as it was.
template <class F>
std::string rewrite_matches(const ScripturePattern& pattern, std::string_view text, F replace) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  MatchIterator it(pattern, text);
  while (auto caps = it.next()) {
    out.append(text.substr(copied, caps->start() - copied));
    if (auto r = replace(*caps)) out += *r;
    else out.append(caps->whole());
    copied = caps->end();
  }
  out.append(text.substr(copied));
  return out;
}

std::optional<std::string> hundreds_value(const Captures& caps) {
  auto h = unit_value(caps.text_or_empty(1));
  if (!h) return std::nullopt;
  int64_t value = *h * 100;
  auto rest = caps.get(2);
  if (rest && !rest->empty()) {
    for (auto piece : split_number_words(*rest)) {
      if (auto t = tens_value(piece)) value += *t;
      else if (auto u = unit_value(piece)) value += *u;
      else return std::nullopt;
    }
  }
  return number_to_text(value);
}

std::optional<std::string> one_tens_units_value(const Captures& caps) {
  auto t = tens_value(caps.text_or_empty(2));
  auto u = unit_value(caps.text_or_empty(3));
  if (!t || !u) return std::nullopt;
  int64_t value = 100 + *t + *u;
  if (value >= 151) return std::nullopt;
  return number_to_text(value);
}

std::optional<std::string> tens_units_value(const Captures& caps) {
  auto t = tens_value(caps.text_or_empty(1));
  auto u = unit_value(caps.text_or_empty(2));
  if (!t || !u) return std::nullopt;
  return number_to_text(*t + *u);
}

// An optional sign then ASCII digits only; anything else fails.
std::optional<int64_t> whole_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return std::nullopt;
  int64_t v = leading_integer(s);
  return v;
}

// ---- spoken words read before the number patterns -------------------------

struct Word {
  size_t start = 0, end = 0;  // byte span of the white-space separated word
  std::string_view clean;     // letters and digits only at its ends, lower case
};

// Whether `lowered` (lower case) stands in the text, ASCII letters in any
// case: a byte that cannot begin it costs one comparison.
bool holds_ignoring_ascii_case(std::string_view text, std::string_view lowered) {
  if (lowered.empty()) return true;
  for (size_t i = 0; i + lowered.size() <= text.size(); ++i)
    if (base::ascii_lower(text[i]) == lowered[0] && equal_ignoring_ascii_case(text.substr(i, lowered.size()), lowered))
      return true;
  return false;
}

// Two words with a space between them, written over `out` so that asking
// about many pairs reuses one buffer.
std::string_view joined(std::string_view a, std::string_view b, std::string& out) {
  out.assign(a);
  out += ' ';
  out.append(b);
  return out;
}

// Starts and ends with an ASCII letter or digit, so cleaning keeps it whole.
bool alnum_ends(std::string_view w) {
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return alnum(w.front()) && alnum(w.back());
}

// The words of a text, each cleaned as clean_word does, read from one
// lower-cased copy of the text instead of a string apiece. It holds the
// text its words point into, so it stays where it was made; reading another
// text keeps the buffers of the last one.
class Words {
 public:
  Words() = default;
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;
  void read(std::string_view text) {
    lowered_.assign(text);
    for (char& c : lowered_) c = base::ascii_lower(c);
    list_.clear();
    list_.reserve(text.size() / 4 + 1);
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && text[i] == ' ') ++i;
      const size_t s = i;
      i = std::min(text.find(' ', i), text.size());
      if (i == s) continue;
      // Lower-casing moves no byte and changes no letter into a non-letter:
      // the trimmed span is the same in both texts.
      const std::string_view raw = text.substr(s, i - s);
      const std::string_view kept = alnum_ends(raw) ? raw : trim_non_alnum(raw);
      const size_t from = s + static_cast<size_t>(kept.data() - raw.data());
      list_.push_back({s, i, std::string_view(lowered_).substr(from, kept.size())});
    }
  }
  const std::vector<Word>& list() const { return list_; }

 private:
  std::string lowered_;
  std::vector<Word> list_;
};

struct Edit {
  size_t start = 0, end = 0;
  std::string text;
};

// What reading a text's words works in, kept from one text to the next on
// each thread: a final is read with no buffer to allocate.
struct WordScratch {
  Words words;
  std::vector<int8_t> number_words, book_words;
  std::vector<Edit> edits;
  std::string pair;  // two words joined, looked up as one name
};

constexpr std::pair<std::string_view, int64_t> ORDINAL_WORDS[] = {
    {"first", 1},        {"second", 2},       {"third", 3},       {"fourth", 4},       {"fifth", 5},
    {"sixth", 6},        {"seventh", 7},      {"eighth", 8},      {"ninth", 9},        {"tenth", 10},
    {"eleventh", 11},    {"twelfth", 12},     {"thirteenth", 13}, {"fourteenth", 14},  {"fifteenth", 15},
    {"sixteenth", 16},   {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19},  {"twentieth", 20},
    {"thirtieth", 30},   {"fortieth", 40},    {"fiftieth", 50},   {"sixtieth", 60},    {"seventieth", 70},
    {"eightieth", 80},   {"ninetieth", 90},   {"hundredth", 100},
};

std::optional<int64_t> ordinal_value(std::string_view w) {
  for (const auto& [word, value] : ORDINAL_WORDS)
    if (w == word) return value;
  // "23rd", "51st"
  size_t d = 0;
  while (d < w.size() && w[d] >= '0' && w[d] <= '9') ++d;
  if (d > 0 && d <= 3 && w.size() == d + 2) {
    std::string_view suffix = w.substr(d);
    if (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") return leading_integer(w.substr(0, d));
  }
  return std::nullopt;
}

// "the fifty first", "the hundred and third", "the 23rd" ending at word i
// (exclusive): the value and the index of "the"; the first two psalms are
// left out, "the first psalm we sing" being a hymn more often than not.
std::optional<std::pair<int64_t, size_t>> ordinal_before(const std::vector<Word>& words, size_t i) {
  // Words with punctuation about them end the phrase ("the first, twenty").
  auto bare = [](const Word& w) { return w.clean.size() == w.end - w.start; };
  if (i < 2) return std::nullopt;
  std::vector<std::string> parts;  // the phrase, hyphened words split
  size_t j = i;
  while (j > 0) {
    const std::string_view w = words[j - 1].clean;
    if (w == "the") break;
    if (!bare(words[j - 1])) return std::nullopt;
    std::vector<std::string> pieces;
    size_t p = 0;
    while (p <= w.size()) {
      size_t q = w.find('-', p);
      if (q == std::string::npos) q = w.size();
      pieces.emplace_back(w.substr(p, q - p));
      p = q + 1;
    }
    for (const auto& piece : pieces)
      if (!(number_word_value(piece) || ordinal_value(piece) || piece == "hundred" || piece == "and" ||
            piece == "a"))
        return std::nullopt;
    parts.insert(parts.begin(), pieces.begin(), pieces.end());
    --j;
    if (i - j > 6) return std::nullopt;
  }
  if (j == 0 || j == i || !ordinal_value(parts.back())) return std::nullopt;
  int64_t value = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& w = parts[k];
    const bool last = k + 1 == parts.size();
    if (w == "and" || w == "a") continue;
    if (w == "hundred" || w == "hundredth") {
      value = (value == 0 ? 1 : value) * 100;
      continue;
    }
    if (last) {
      value += *ordinal_value(w);
    } else if (auto n = number_word_value(w)) {
      value += *n;
    } else {
      return std::nullopt;  // an ordinal inside the phrase
    }
  }
  if (value < 3 || value > 150) return std::nullopt;
  return std::pair{value, j - 1};
}

// Words a recogniser writes for a number it heard ("chapter on verse
// nine", "thirty want"), read as that number only where a reference's
// number stands and nothing else fits.
constexpr std::pair<std::string_view, std::string_view> NUMBER_HOMOPHONES[] = {
    {"on", "one"}, {"won", "one"}, {"want", "one"}, {"wan", "one"}, {"watt", "one"},
    {"to", "two"}, {"too", "two"}, {"for", "four"}, {"fore", "four"}, {"ate", "eight"}, {"sex", "six"}, {"do", "two"},
};

std::optional<std::string_view> number_homophone(std::string_view w) {
  for (const auto& [heard, number] : NUMBER_HOMOPHONES)
    if (w == heard) return number;
  return std::nullopt;
}

// The words, besides the homophones, that an edit of the word scan other
// than a book's name before a number starts at.
constexpr std::string_view WORDS_THAT_START_EDITS[] = {"through", "thru", "one",    "when",
                                                       "end",     "an",   "psalm",  "psalms", "john"};

// Whether a cleaned word may be one of those or a homophone, by its length
// and first byte: most words are told apart without comparing them.
bool may_start_edit(std::string_view w) {
  constexpr size_t LONGEST = 8;
  // A bit a first letter for each length: one cache line for the whole table.
  static const std::array<uint32_t, LONGEST + 1> starts = [] {
    std::array<uint32_t, LONGEST + 1> t{};
    auto mark = [&](std::string_view word) { t[word.size()] |= 1u << (word.front() - 'a'); };
    for (const auto& [heard, number] : NUMBER_HOMOPHONES) mark(heard);
    for (std::string_view word : WORDS_THAT_START_EDITS) mark(word);
    return t;
  }();
  if (w.empty() || w.size() > LONGEST || w.front() < 'a' || w.front() > 'z') return false;
  return (starts[w.size()] >> (w.front() - 'a')) & 1u;
}

// Homophones that are common words wherever they stand.
bool is_everyday_homophone(std::string_view w) {
  return w == "on" || w == "to" || w == "too" || w == "for" || w == "do";
}

// The word after "verse for", "verse to", ... makes them ordinary speech:
// the verse word again ("verse for verse") or a word an everyday "for",
// "to" or "on" leads into ("for a moment", "to us", "want you to").
// "verse" and "verses" are one word here, as are "chapter" and "chapters".
bool same_kind(std::string_view a, std::string_view b) {
  auto stem = [](std::string_view w) { return w.ends_with('s') ? w.substr(0, w.size() - 1) : w; };
  return stem(a) == stem(b);
}

bool reads_on_as_words(std::string_view after, std::string_view before) {
  static constexpr std::string_view WORDS[] = {"a",    "an",    "the",   "this", "that",  "these", "those", "us",
                                               "me",   "you",   "him",   "her",  "them",  "it",    "our",   "your",
                                               "my",   "his",   "their", "its",  "today", "now",   "all",   "every",
                                               "each", "some",  "many"};
  if (same_kind(after, before)) return true;
  for (std::string_view e : WORDS)
    if (after == e) return true;
  return false;
}


// The value of one or two number words ("twenty two"), if they make one.
std::optional<int64_t> spoken_value(const std::vector<Word>& words, size_t from, size_t end) {
  if (from >= end) return std::nullopt;
  auto value = [&](size_t k) -> std::optional<int64_t> {
    if (is_digits(words[k].clean)) return std::stoll(std::string(words[k].clean.substr(0, 9)));
    return number_word_value(words[k].clean);
  };
  const auto first = value(from);
  if (!first || end - from == 1) return first;
  const auto second = value(from + 1);
  if (!second || end - from > 2 || *first % 10 != 0 || *first < 20 || *first > 90 || *second > 9) return std::nullopt;
  return *first + *second;
}

// The edits of one word scan: "one oh seven" as 107; "the fifty first
// psalm" as "psalm 51"; a spoken or misheard book name in front of a number
// as the book's name.
void spoken_word_edits(std::string_view text, const std::vector<Word>& words, WordScratch& scratch) {
  std::vector<Edit>& edits = scratch.edits;
  edits.clear();
  auto punctuation_after = [&](const Word& w) {
    std::string_view raw = text.substr(w.start, w.end - w.start);
    size_t k = raw.size();
    while (k > 0 && !std::isalnum(static_cast<unsigned char>(raw[k - 1]))) --k;
    return std::string(raw.substr(k));
  };
  // A word is bare when cleaning took nothing off it.
  auto bare = [&](const Word& w) { return w.clean.size() == w.end - w.start; };
  // What a word is, asked of it many times over: found once each.
  enum : int8_t { UNKNOWN = -1, NO = 0, YES = 1 };
  std::vector<int8_t>& number_words = scratch.number_words;
  std::vector<int8_t>& book_words = scratch.book_words;
  number_words.assign(words.size(), UNKNOWN);
  book_words.assign(words.size(), UNKNOWN);
  auto is_number_word = [&](size_t i) {
    if (i >= words.size()) return false;
    if (number_words[i] == UNKNOWN)
      number_words[i] = is_digits(words[i].clean) || number_word_value(words[i].clean).has_value() ? YES : NO;
    return number_words[i] == YES;
  };
  auto is_number = [&](const Word& w) {
    std::string_view c = w.clean;
    if (c == "chapter") return true;
    const size_t colon = static_cast<size_t>(std::find(c.begin(), c.end(), ':') - c.begin());
    if (colon != c.size()) return is_digits(c.substr(0, colon)) && is_digits(c.substr(colon + 1));
    return is_number_word(static_cast<size_t>(&w - words.data()));
  };
  auto is_chapter_and_verse = [&](size_t i) {
    std::string_view c = words[i].clean;
    if (c == "chapter" || c.find(':') != std::string_view::npos) return true;
    return i + 1 < words.size() && is_number(words[i + 1]) && words[i + 1].clean != "chapter";
  };
  auto is_book_word = [&](size_t i) {
    if (book_words[i] == UNKNOWN) book_words[i] = book_alias_lookup().keys.contains(words[i].clean) ? YES : NO;
    return book_words[i] == YES;
  };
  // The word at i ends a numbered book's name ("first peter", "2 kings").
  auto numbered_book_name = [&](size_t i) {
    return i > 0 && !is_book_word(i - 1) &&
           book_alias_lookup().keys.contains(joined(words[i - 1].clean, words[i].clean, scratch.pair));
  };
  // A tens word that stands in a reference: after "chapter", a verse word,
  // a book's name or another number.
  auto tens_in_reference = [&](size_t i) {
    if (i == 0 || !tens_value(words[i].clean)) return false;
    const std::string_view before = words[i - 1].clean;
    return before == "chapter" || before == "verse" || before == "verses" || is_number_word(i - 1) ||
           is_book_word(i - 1);
  };
  // The homophone at i is the number there: after "chapter", a verse word
  // or a tens word of a reference, with the text ending or a reference's
  // next word after it; after a book's name only with a number after it,
  // and not after a name that is an everyday word. "to" before a number is
  // the range's own word, except straight after a numbered book's name.
  // A book named outright: not a name that is an everyday word too.
  auto named_book = [&](size_t i) {
    return (is_book_word(i) && !is_everyday_book_word(words[i].clean)) || numbered_book_name(i);
  };
  // A book's name starts at i ("peter", "first peter").
  auto book_starts_at = [&](size_t i) {
    return i < words.size() && (is_book_word(i) || (i + 1 < words.size() && numbered_book_name(i + 1)));
  };
  // The word at i is the "and" that joins the next reference on, as the
  // recogniser may write it ("an", "add"; "end" only before a book's name).
  auto joins_next_book = [&](size_t i) {
    if (i >= words.size()) return false;
    const std::string_view w = words[i].clean;
    return w == "and" || w == "an" || w == "add" || (w == "end" && book_starts_at(i + 1));
  };
  auto homophone_is_number = [&](size_t i) {
    if (i == 0 || !bare(words[i - 1])) return false;
    const std::string_view w = words[i].clean;
    const bool is_to = w == "to" || w == "too";
    const bool next_number = is_number_word(i + 1);
    const std::string_view before = words[i - 1].clean;
    // Straight after a numbered book's name no number has been said for
    // "to" to run from: "first peter to twenty four" is 2:24. One-word
    // names are words too ("the job to three men") and keep their "to".
    if (is_to && next_number) return numbered_book_name(i - 1);
    if (next_number && named_book(i - 1)) {
      // "act on three sixteen": a chapter and a verse after the homophone
      // leave it no place as a number.
      size_t k = i + 1;
      if (k + 1 < words.size() && tens_value(words[k].clean) && is_number_word(k + 1) &&
          !tens_value(words[k + 1].clean))
        ++k;
      return !is_number_word(k + 1);
    }
    // A verse after a book's chapter, with the next reference joined on:
    // "leviticus nineteen to and first peter one sixteen".
    if (i >= 2 && is_number_word(i - 1) && joins_next_book(i + 1) && named_book(i - 2)) return true;
    // A range's end: "verses one through sex".
    if ((before == "through" || before == "thru") && i >= 2 && is_number_word(i - 2) && !is_everyday_homophone(w))
      return true;
    if (before == "chapter" || before == "verse" || before == "verses" || tens_in_reference(i - 1)) {
      if (i + 1 == words.size() || next_number) return true;
      const std::string_view after = words[i + 1].clean;
      // "verse for verse", "chapter to chapter": the words as said.
      if (is_everyday_homophone(w) && same_kind(before, after)) return false;
      if (after == "verse" || after == "verses" || after == "chapter" || after == "and" || after == "through")
        return true;
      if (before == "chapter") return false;
      // A verse's number with the verse's own words after it ("verse want
      // in the beginning", "thirty watt they"): a homophone that is no word
      // there is the number. "on", "to", "too" and "for" are everyday words
      // (and a verse read aloud often starts with "for"): one is taken for
      // the number only after "verse" straight after a chapter's number
      // ("chapter eight verse to he"; not "verse for verse", "the verse to
      // remember", "verse thirty for he must increase").
      if (!is_everyday_homophone(w)) return !reads_on_as_words(after, before);
      return (before == "verse" || before == "verses") && i >= 2 && is_number_word(i - 2) &&
             !reads_on_as_words(after, before);
    }
    return false;
  };
  // "leviticus nineteen through an first peter": no range ends in "and",
  // so a range word between a chapter and the next book joined on is the
  // verse two the recogniser heard as it.
  auto range_word_is_two = [&](size_t i) {
    const std::string_view w = words[i].clean;
    if ((w != "through" && w != "thru") || i < 2 || i + 2 >= words.size() || !bare(words[i - 1])) return false;
    return is_number_word(i - 1) && joins_next_book(i + 1) && named_book(i - 2) && book_starts_at(i + 2);
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i].clean;
    // Each edit below starts at one of a few words; any other word can
    // only be a number after a book's name.
    if (may_start_edit(w)) {
      if (range_word_is_two(i)) {
        const size_t at = ascii_lower(text.substr(words[i].start, words[i].end - words[i].start)).find(w);
        edits.push_back({words[i].start + at, words[i].start + at + w.size(), "two"});
        continue;
      }
      if (auto number = number_homophone(w); number && homophone_is_number(i)) {
        const std::string_view raw = text.substr(words[i].start, words[i].end - words[i].start);
        const size_t at = ascii_lower(raw).find(w);
        edits.push_back({words[i].start + at, words[i].start + at + w.size(), std::string(*number)});
        continue;
      }
      if (w == "one" && i + 2 < words.size() && bare(words[i]) && bare(words[i + 1]) &&
          (words[i + 1].clean == "oh" || words[i + 1].clean == "o" || words[i + 1].clean == "zero")) {
        if (auto u = number_word_value(words[i + 2].clean); u && *u >= 1 && *u <= 9) {
          edits.push_back(
              {words[i].start, words[i + 2].end, "10" + number_to_text(*u) + punctuation_after(words[i + 2])});
          i += 2;
          continue;
        }
      }
      // "psalm one nineteen verse five" is Psalm 119: the first psalm has six
      // verses, so "one" and a number from ten to fifty after "psalm" can only
      // be its chapter said the short way when a verse follows. Without the
      // verse the words stay as said. "one twenty one" is the pattern's own.
      if (w == "one" && i > 0 && i + 2 < words.size() && bare(words[i]) &&
          (words[i - 1].clean == "psalm" || words[i - 1].clean == "psalms")) {
        const auto n = number_word_value(words[i + 1].clean);
        const std::string_view after = words[i + 2].clean;
        const bool verse_follows = after == "verse" || after == "verses" || after == "colon";
        if (n && *n >= 10 && *n <= 50 && verse_follows) {
          edits.push_back(
              {words[i].start, words[i + 1].end, number_to_text(100 + *n) + punctuation_after(words[i + 1])});
          ++i;
          continue;
        }
      }
      // "verses twenty two when twenty three": between a verse's number and a
      // higher one a recogniser may write a near word for the list's "and"
      // ("verse two when two men came" keeps its words).
      if ((w == "when" || w == "end" || w == "an") && i >= 2 && i + 1 < words.size() && bare(words[i]) &&
          is_number_word(i - 1) && is_number_word(i + 1)) {
        size_t k = i - 1;
        while (k > 0 && i - k < 2 && is_number_word(k - 1)) --k;
        const auto before = spoken_value(words, k, i);
        size_t after_end = i + 1;
        while (after_end < words.size() && after_end - i <= 2 && is_number_word(after_end)) ++after_end;
        const auto after = spoken_value(words, i + 1, after_end);
        if (k > 0 && words[k - 1].clean == "verse" && before && after && *after > *before) {
          edits.push_back({words[i].start, words[i].end, "and"});
          continue;
        }
      }
      // "through to verse 30" is "through verse 30".
      if ((w == "through" || w == "thru") && i + 1 < words.size() && bare(words[i]) && words[i + 1].clean == "to" &&
          bare(words[i + 1])) {
        edits.push_back({words[i].start, words[i + 1].end, "through"});
        ++i;
        continue;
      }
      if ((w == "psalm" || w == "psalms") && i > 0) {
        if (auto ord = ordinal_before(words, i)) {
          edits.push_back({words[ord->second].start, words[i].end,
                           "psalm " + number_to_text(ord->first) + punctuation_after(words[i])});
          continue;
        }
      }
      // "says there john verse four": a verse of John with no chapter named
      // is most often one of the two one-chapter letters, whose ordinal the
      // recogniser may write as a near word. Only there is a looser sound
      // taken for the ordinal ("there" is 0.67 from "third"; "in", "says"
      // and "and" are further).
      if (w == "john" && i > 0 && i + 2 < words.size() && bare(words[i]) && bare(words[i - 1]) &&
          (words[i + 1].clean == "verse" || words[i + 1].clean == "verses") && is_number_word(i + 2) &&
          !is_number_word(i - 1) && !numbered_book_name(i)) {
        if (auto n = ordinal_by_sound(words[i - 1].clean, MOST_JOHN_ORDINAL_DISTANCE); n && *n >= 2) {
          edits.push_back({words[i - 1].start, words[i].end, std::to_string(*n) + " John"});
          continue;
        }
      }
    }
    if (i == 0 || !is_number(words[i])) continue;
    const Word& one = words[i - 1];
    std::string_view one_word = one.clean;
    if (one_word.empty() || is_digits(one_word)) continue;
    if (i >= 2 && bare(words[i - 2])) {
      if (auto book = spoken_book_before_number(joined(words[i - 2].clean, one.clean, scratch.pair))) {
        edits.push_back({words[i - 2].start, one.start + one_word.size(), std::string(*book)});
        continue;
      }
    }
    if (auto book = spoken_book_before_number(one_word)) {
      edits.push_back({one.start, one.start + one_word.size(), std::string(*book)});
      continue;
    }
    const size_t edits_before = edits.size();
    // A longer word one or two letters off a book's name, said where only a
    // reference can stand: before a chapter and a verse.
    if (one_word.size() >= 7 && is_chapter_and_verse(i) &&
        !book_alias_lookup().keys.contains(one_word) &&
        std::all_of(one_word.begin(), one_word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      // A numbered book is never guessed: "timothy" is one letter pair off
      // "1 timothy" and as far from the second letter.
      if (auto match = lookup_book_alias(one_word, false);
          match && match->fuzzy && !std::isdigit(static_cast<unsigned char>(match->book.front())))
        edits.push_back({one.start, one.start + one_word.size(), match->book});
    }
    // Words that sound like a book's name, where only a reference can stand:
    // before "chapter" and its number, or before a number and "verse" and
    // its number.
    const bool verse_after = i + 2 < words.size() &&
                             (words[i + 1].clean == "verse" || words[i + 1].clean == "verses") &&
                             is_number_word(i + 2);
    const bool reference_follows = (words[i].clean == "chapter" && is_number_word(i + 1)) ||
                                   (is_number_word(i) && verse_after);
    if (edits.size() == edits_before && reference_follows) {
      std::vector<std::string> before;
      for (size_t j = i; j > 0 && before.size() < 3; --j) {
        const Word& w = words[j - 1];
        const bool letters = !w.clean.empty() && std::all_of(w.clean.begin(), w.clean.end(), [](char c) {
          return c >= 'a' && c <= 'z';
        });
        if (!bare(w) || !letters || is_number_word(j - 1) || is_book_word(j - 1) || w.clean == "chapter" ||
            w.clean == "verse" || w.clean == "verses")
          break;
        before.insert(before.begin(), std::string(w.clean));
      }
      if (auto heard = book_by_sound(before)) {
        const Word& first = words[i - heard->words];
        edits.push_back({first.start, one.start + one_word.size(), heard->book});
      }
    }
  }
}

// The text with the edits of its word scan made; `scratch.words` holds its
// words when it comes back as it was.
std::string read_spoken_words(std::string text, WordScratch& scratch) {
  scratch.words.read(text);
  spoken_word_edits(text, scratch.words.list(), scratch);
  std::vector<Edit>& edits = scratch.edits;
  if (edits.empty()) return text;
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
  std::string out;
  out.reserve(text.size() + 16);
  size_t copied = 0;
  for (const auto& e : edits) {
    if (e.start < copied) continue;
    out.append(text.substr(copied, e.start - copied));
    out += e.text;
    copied = e.end;
  }
  out.append(text.substr(copied));
  return out;
}

// "verse ten eleven and 28": a recogniser often leaves out the commas of a
// spoken list; numbers after a verse word that an "and" closes, or that end
// the text, are written with them, as the list patterns read them.
// `words_read` says that `words` holds this text's words already.
std::string comma_bare_verse_lists(std::string text, Words& read, bool words_read) {
  if (!words_read) {
    // A word that cleans to "verse" holds it in some letter case; most texts
    // hold none, and are not split into words for it.
    if (!holds_ignoring_ascii_case(text, "verse")) return text;
    read.read(text);
  }
  const std::vector<Word>& words = read.list();
  auto bare = [&](const Word& w) { return w.clean.size() == w.end - w.start; };
  auto number = [&](const Word& w) { return bare(w) && (is_digits(w.clean) || number_word_value(w.clean)); };
  std::vector<size_t> commas;  // byte offsets where a comma goes
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].clean != "verse" && words[i].clean != "verses") continue;
    size_t j = i + 1;
    while (j < words.size() && number(words[j])) ++j;
    // At the end of the text the list may still be being said (an interim).
    const bool and_next = j < words.size() && bare(words[j]) && (words[j].clean == "and" || words[j].clean == "&");
    const bool closed = j - i - 1 >= 2 && (j == words.size() || (and_next && (j + 1 == words.size() ||
                                                                                number(words[j + 1]))));
    if (!closed) continue;
    for (size_t k = i + 1; k + 1 < j; ++k) commas.push_back(words[k].end);
    i = j;
  }
  if (commas.empty()) return text;
  std::string out;
  size_t copied = 0;
  for (size_t at : commas) {
    out.append(text.substr(copied, at - copied));
    out += ',';
    copied = at;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

const std::vector<CleanupRule>& transcript_cleanup_rules() {
  static const std::vector<CleanupRule> rules = {
      {&*CLEANUP_POSSESSIVE_PATTERN, ""},   {&*CLEANUP_APOSTROPHE_PATTERN, "'"},
      {&*CLEANUP_DOUBLE_QUOTE_PATTERN, "\""}, {&*CLEANUP_DASH_PATTERN, "-"},
      {&*HESITATION_PATTERN, ""},           {&*PLURAL_VERSES_PATTERN, "verse"},
      {&*CHAPTER_NUMBER_WORD_PATTERN, "$1 "}, {&*VERSE_NUMBER_WORD_PATTERN, "verse "},
  };
  return rules;
}

std::string apply_cleanup_rule(const CleanupRule& rule, std::string_view text) {
  return replace_all_matches(*rule.pattern, text, rule.replacement);
}

namespace {

// Each pass below needs a word or mark that most utterances lack. In ASCII
// text letter case is ASCII case (no letter outside ASCII folds onto one in
// it), so a pass whose word is absent cannot match and is left out; text
// with other characters takes every pass. The replacements write ASCII only,
// so text that starts ASCII stays so.
// The words the passes below wait for (lower case), found in one reading of
// the text instead of a search apiece. Each pass's pattern has its word
// start where a word does (after a space or a word boundary), so only word
// starts are read. The spoken tens come last: a tens rule needs one of them.
enum PassWord : uint32_t { VERSUS, VERSE_IN, VERSES, NUMBER, HUNDRED, CHAPTERS, ONE, FIRST, LAST, FINAL, FIRST_TENS };
constexpr std::string_view PASS_WORDS[] = {"versus", "verse in", "verses", "number", "hundred", "chapters",
                                           "one",    "first",    "last",   "final",  "twenty",  "thirty",
                                           "forty",  "fifty",    "sixty",  "seventy", "eighty", "ninety"};
static_assert(std::size(PASS_WORDS) == FIRST_TENS + 8);
// The words "first verses", "last verses" and "final verses" start with.
constexpr uint32_t VERSES_COUNT_WORDS = (1u << FIRST) | (1u << LAST) | (1u << FINAL);
constexpr uint32_t TENS_PASS_WORDS = ((1u << 8) - 1) << FIRST_TENS;

// [0-9A-Za-z_], the bytes of a word in an ASCII pattern's word boundary.
constexpr std::array<bool, 256> WORD_BYTES = [] {
  std::array<bool, 256> word{};
  for (int c = 0; c < 256; ++c)
    word[static_cast<size_t>(c)] =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return word;
}();

bool is_word_byte(char c) { return WORD_BYTES[static_cast<unsigned char>(c)]; }

// Which of PASS_WORDS begin a word of the text, ASCII letters in any case,
// one bit each.
uint32_t pass_words_in(std::string_view text) {
  // By letter, not by byte: two cache lines where a table of every byte
  // takes sixteen. Every pass word starts with a lower-case letter.
  static const std::array<uint32_t, 26> starting = [] {
    std::array<uint32_t, 26> by_letter{};
    for (size_t k = 0; k < std::size(PASS_WORDS); ++k)
      by_letter[static_cast<size_t>(PASS_WORDS[k].front() - 'a')] |= 1u << k;
    return by_letter;
  }();
  uint32_t found = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (!is_word_byte(text[i])) {
      ++i;
      continue;
    }
    // Setting the 0x20 bit lower-cases a letter and makes no other word
    // byte ('0'-'9', '_') a letter.
    const auto letter = static_cast<unsigned char>(text[i] | 0x20);
    uint32_t candidates = (letter >= 'a' && letter <= 'z' ? starting[letter - 'a'] : 0) & ~found;
    while (candidates != 0) {
      const int k = __builtin_ctz(candidates);
      candidates &= candidates - 1;
      const std::string_view word = PASS_WORDS[k];
      if (i + word.size() <= text.size() && base::ascii_lower(text[i + 1]) == word[1] &&
          equal_ignoring_ascii_case(text.substr(i, word.size()), word))
        found |= 1u << k;
    }
    while (i < text.size() && is_word_byte(text[i])) ++i;
  }
  return found;
}

struct PassFilter {
  bool ascii = false;
  // The text last asked about and the pass words in it: most passes change
  // nothing, and one reading then serves every word.
  mutable std::string seen;
  mutable uint32_t found = 0;
  bool may_hold(std::string_view text, uint32_t words) const {
    if (!ascii) return true;
    if (text != seen) {
      seen.assign(text);
      found = pass_words_in(text);
    }
    return (found & words) != 0;
  }
  bool may_match(std::string_view text, PassWord word) const { return may_hold(text, 1u << word); }
  // A spoken tens word ("twenty" to "ninety") in any letter case.
  bool may_have_tens(std::string_view text) const { return may_hold(text, TENS_PASS_WORDS); }
  // Two white-space characters in a row (\s in ASCII).
  // Whether the text may hold white space other than the space: none of
  // the passes writes any.
  bool other_space = true;
  bool may_have_double_space(std::string_view text) const {
    if (!ascii) return true;
    if (!other_space) return text.find("  ") != std::string_view::npos;
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    for (size_t i = 1; i < text.size(); ++i)
      if (space(text[i]) && space(text[i - 1])) return true;
    return false;
  }
};

// The hesitation rule read as a scan, for ASCII text: there its pattern's
// word boundary is that of [0-9A-Za-z_] and its letter case ASCII case.
// "uh", "um", "ah", "er" and "like" go as words, and "like," run into the
// next word with its comma. Most texts hold none and come back as they were.

size_t hesitation_length_at(std::string_view t, size_t p) {
  if (p > 0 && is_word_byte(t[p - 1])) return 0;
  auto ends_at = [&](size_t e) { return e == t.size() || !is_word_byte(t[e]); };
  if (p + 2 <= t.size()) {
    const char a = base::ascii_lower(t[p]), b = base::ascii_lower(t[p + 1]);
    if (((a == 'u' && (b == 'h' || b == 'm')) || (a == 'a' && b == 'h') || (a == 'e' && b == 'r')) && ends_at(p + 2))
      return 2;
  }
  if (p + 4 <= t.size() && equal_ignoring_ascii_case(t.substr(p, 4), "like")) {
    if (p + 5 < t.size() && t[p + 4] == ',' && is_word_byte(t[p + 5])) return 5;
    if (ends_at(p + 4)) return 4;
  }
  return 0;
}

// The possessive rule read as a scan, for ASCII text: there its marks are
// the apostrophe and the backtick, and its word boundary after the "s" that
// of [0-9A-Za-z_]. The "s" is lower case only.
std::string without_possessives_ascii(std::string text) {
  // Most texts hold neither mark: two searches that read many bytes at once.
  if (text.find('\'') == std::string::npos && text.find('`') == std::string::npos) return text;
  std::string out;
  size_t copied = 0;
  for (size_t p = 0; p + 1 < text.size(); ++p) {
    if ((text[p] != '\'' && text[p] != '`') || text[p + 1] != 's') continue;
    if (p + 2 < text.size() && is_word_byte(text[p + 2])) continue;
    out.append(text, copied, p - copied);
    copied = p + 2;
    ++p;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

// "verses" as a word in any letter case, written "verse": the plural rule
// read as a scan, for ASCII text.
std::string singular_verses_ascii(std::string text) {
  constexpr std::string_view PLURAL = "verses";
  std::string out;
  size_t copied = 0;
  for (size_t p = 0; p + PLURAL.size() <= text.size(); ++p) {
    if (base::ascii_lower(text[p]) != 'v' || (p > 0 && is_word_byte(text[p - 1]))) continue;
    const size_t e = p + PLURAL.size();
    if (!equal_ignoring_ascii_case(std::string_view(text).substr(p, PLURAL.size()), PLURAL)) continue;
    if (e < text.size() && is_word_byte(text[e])) continue;
    out.append(text, copied, p - copied);
    out += "verse";
    copied = e;
    p = e - 1;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

std::string without_hesitations_ascii(std::string text) {
  std::string out;
  size_t copied = 0;
  for (size_t p = 0; p < text.size();) {
    // Each hesitation starts with one of four letters.
    const char c = base::ascii_lower(text[p]);
    const size_t n = c == 'u' || c == 'a' || c == 'e' || c == 'l' ? hesitation_length_at(text, p) : 0;
    if (n == 0) {
      // No hesitation starts inside a word: on to the next word's start.
      if (is_word_byte(text[p]))
        while (p < text.size() && is_word_byte(text[p])) ++p;
      else
        ++p;
      continue;
    }
    out.append(text, copied, p - copied);
    p += n;
    copied = p;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

bool is_ascii(std::string_view text) { return ascii_prefix_length(text) == text.size(); }

// The length of the number word of `table` (values below `below`) that
// starts at p in any letter case, and its value; no word of a table is the
// start of another.
std::optional<std::pair<size_t, int64_t>> number_word_at(std::string_view t, size_t p,
                                                         const std::vector<NumberWord>& table, int64_t below) {
  for (const auto& w : table)
    if (w.value < below && p + w.word.size() <= t.size() && base::ascii_lower(t[p]) == w.word[0] &&
        equal_ignoring_ascii_case(t.substr(p, w.word.size()), w.word))
      return std::pair{w.word.size(), w.value};
  return std::nullopt;
}

// White space other than the space: where the patterns' \s would be read
// by each engine as it reads it, the scans below leave the text to them.
bool has_other_space(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '\t' && c <= '\r'; });
}

// "one" as a word with spaces and a tens word after it, as the one-tens-
// units rule starts, in ASCII text with no white space but the space.
bool has_one_before_tens(std::string_view t) {
  for (size_t p = t.find_first_of("oO"); p != std::string_view::npos; p = t.find_first_of("oO", p + 1)) {
    if ((p > 0 && is_word_byte(t[p - 1])) || !equal_ignoring_ascii_case(t.substr(p, 3), "one")) continue;
    size_t q = p + 3;
    while (q < t.size() && t[q] == ' ') ++q;
    if (q > p + 3 && number_word_at(t, q, TENS_NUMBER_WORDS, 100)) return true;
  }
  return false;
}

// The tens-units rule read as a scan, for ASCII text with no white space
// but the space: a tens word starting a word, spaces and commas, then a
// unit word ending one ("twenty, one") as their sum. The words the rule
// keeps a unit from ("verse", "chapter", "through", "thru", "to ") start
// no unit word.
std::string tens_units_ascii(std::string text) {
  std::string out;
  size_t copied = 0;
  for (size_t p = 0; p < text.size();) {
    if (!is_word_byte(text[p])) {
      ++p;
      continue;
    }
    const size_t word = p;
    while (p < text.size() && is_word_byte(text[p])) ++p;
    // A comma or a space follows the tens word: it is the whole word, of
    // five to seven letters.
    if (p - word < 5 || p - word > 7) continue;
    const auto tens = number_word_at(text, word, TENS_NUMBER_WORDS, 100);
    if (!tens || tens->first != p - word) continue;
    size_t q = word + tens->first;
    while (q < text.size() && (text[q] == ' ' || text[q] == ',')) ++q;
    if (q == word + tens->first) continue;
    const auto unit = number_word_at(text, q, UNIT_NUMBER_WORDS, 10);
    if (!unit) continue;
    const size_t end = q + unit->first;
    if (end < text.size() && is_word_byte(text[end])) continue;
    out.append(text, copied, word - copied);
    out += number_to_text(tens->second + unit->second);
    copied = end;
    p = end;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

std::string normalize_uncached(std::string_view input) {
  const std::string_view cut = input.substr(0, floor_char_boundary(input, MAX_UTTERANCE_BYTES));
  // ASCII is well-formed as it stands, and sanitising other text keeps it
  // other than ASCII: one reading answers both.
  const bool ascii = is_ascii(cut);
  std::string text = ascii ? std::string(cut) : sanitize_utf8(cut);
  PassFilter pass;
  pass.ascii = ascii;
  pass.other_space = !ascii || has_other_space(cut);
  // Step 1: clean-up rules, in order. In ASCII text the possessive and the
  // apostrophe rule are short scans; the curly quotes and long dashes are
  // never there.
  const auto& rules = transcript_cleanup_rules();
  if (pass.ascii) {
    text = without_possessives_ascii(std::move(text));
    // The apostrophe rule's one ASCII mark.
    std::replace(text.begin(), text.end(), '`', '\'');
  } else {
    text = apply_cleanup_rule(rules[0], text);
    text = apply_cleanup_rule(rules[1], text);
    text = apply_cleanup_rule(rules[2], text);
    text = apply_cleanup_rule(rules[3], text);
  }
  text = pass.ascii ? without_hesitations_ascii(std::move(text)) : apply_cleanup_rule(rules[4], text);
  // "thirteen verses four" is often written "13 versus 4"; between two
  // numbers "versus" is never the word itself, nor after one at the end of
  // what was heard ("First Corinthians 13 versus", its verses to come).
  if (pass.may_match(text, VERSUS)) text = replace_all_matches(*NUMBER_VERSUS_NUMBER_PATTERN, text, "$1 verses$2");
  // "verses" heard as "verse in" between a chapter and a range ("13, verse
  // in 4-7"); a range cannot be a numbered book's name.
  if (pass.may_match(text, VERSE_IN))
    text = replace_all_matches(*CHAPTER_VERSE_IN_RANGE_PATTERN, text, "$1$2 verses $3");
  if (pass.may_match(text, VERSES)) {
    if (pass.may_hold(text, VERSES_COUNT_WORDS)) {
      text = replace_all_matches(*FIRST_LAST_VERSES_COUNTED_PATTERN, text, "$1, verse");
      // The marker keeps the next rule from making an uncounted "last verses"
      // singular, so the which-verses pattern never reads it as a count.
      text = replace_all_matches(*FIRST_LAST_VERSES_PATTERN, text, "$1 versesuncounted");
    }
    text = pass.ascii ? singular_verses_ascii(std::move(text)) : apply_cleanup_rule(rules[5], text);
  }
  if (pass.may_match(text, NUMBER)) {
    text = apply_cleanup_rule(rules[6], text);
    text = apply_cleanup_rule(rules[7], text);
  }
  // Step 2: white space.
  if (pass.may_have_double_space(text)) text = replace_all_matches(*MULTIPLE_SPACES_PATTERN, text, " ");
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.size() != text.size()) {
    const size_t from = static_cast<size_t>(trimmed.data() - text.data());
    text.erase(from + trimmed.size());
    text.erase(0, from);
  }
  // Spoken forms the number steps would otherwise take apart.
  thread_local WordScratch scratch;
  text = read_spoken_words(std::move(text), scratch);
  // The words read there serve the verse lists below while the text stays
  // as it was.
  bool words_read = scratch.edits.empty();
  auto rewrite = [&](const ScripturePattern& pattern, auto value) {
    std::string out = rewrite_matches(pattern, text, value);
    if (out != text) words_read = false;
    text = std::move(out);
  };
  // Steps 3 to 5: spoken numbers of several words.
  if (pass.may_match(text, HUNDRED)) rewrite(*HUNDREDS_PATTERN, hundreds_value);
  if (pass.may_have_tens(text)) {
    const bool scan = pass.ascii && !pass.other_space;
    if (pass.may_match(text, ONE) && (!scan || has_one_before_tens(text)))
      rewrite(*ONE_TENS_UNITS_PATTERN, one_tens_units_value);
    if (scan) {
      // Each rewrite shortens the text.
      const size_t before = text.size();
      text = tens_units_ascii(std::move(text));
      if (text.size() != before) words_read = false;
    } else {
      rewrite(*TENS_UNITS_PATTERN, tens_units_value);
    }
  }
  text = comma_bare_verse_lists(std::move(text), scratch.words, words_read);
  // Steps 6 and 7: a list of chapters stays readable as one.
  if (pass.may_match(text, CHAPTERS)) {
    text = replace_all_matches(*CHAPTERS_AND_PATTERN, text, "chapter$1 plus");
    text = replace_all_matches(*CHAPTERS_WORD_PATTERN, text, "chapter");
  }
  return text;
}

// One final is read by the finder and by several end-of-utterance checks,
// each normalising the same text again; the answer depends on the text
// and the pronunciations in use, so the last few are kept per thread.
class NormalizeMemo {
 public:
  const std::string& get(std::string_view input) {
    const uint64_t generation = pronunciations_generation();
    // The lengths side by side: a text of another length costs no reading
    // of that entry.
    for (size_t k = 0; k < entries_.size(); ++k) {
      if (sizes_[k] != input.size()) continue;
      const Entry& e = entries_[k];
      if (e.used && e.generation == generation && e.input == input) return e.output;
    }
    const size_t k = next_;
    Entry& e = entries_[k];
    next_ = (next_ + 1) % entries_.size();
    e.output = normalize_uncached(input);
    e.input.assign(input);
    e.generation = generation;
    e.used = true;
    sizes_[k] = input.size();
    return e.output;
  }

 private:
  struct Entry {
    bool used = false;
    uint64_t generation = 0;
    std::string input, output;
  };
  std::array<Entry, 8> entries_;
  std::array<size_t, 8> sizes_ = [] {
    std::array<size_t, 8> unused;
    unused.fill(SIZE_MAX);
    return unused;
  }();
  size_t next_ = 0;
};

}  // namespace

// "he did the job for three days", "we sang psalms for two hours": a
// homophone after one of these is a word.
bool is_everyday_book_word(std::string_view lowered) {
  static constexpr std::string_view WORDS[] = {"job",    "acts",     "mark",     "numbers",      "judges",
                                               "psalm",  "psalms",   "proverbs", "song",         "songs",
                                               "kings",  "exodus",   "genesis",  "lamentations", "revelation"};
  for (std::string_view e : WORDS)
    if (lowered == e) return true;
  return false;
}

bool is_heard_number_homophone(std::string_view lowered) { return number_homophone(lowered).has_value(); }

bool is_digits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_said_number(std::string_view lowered) { return is_digits(lowered) || number_word_value(lowered).has_value(); }

std::string normalize_spoken_numbers(std::string_view input) {
  thread_local NormalizeMemo memo;
  return memo.get(input);
}

std::string rewrite_spoken_references(std::string_view input) {
  // Not cut to the utterance cap: the rewrite pattern runs on the linear-time
  // engine, and the caller may keep the text it gets back.
  std::string text = sanitize_utf8(input);
  if (!holds_ignoring_ascii_case(text, " chapter ")) return text;
  const ScripturePattern& r = *BOOK_CHAPTER_WORD_VERSE_PATTERN;
  return rewrite_matches(r, text, [](const Captures& caps) -> std::optional<std::string> {
    std::string_view book = caps.text_or_empty("book");
    bool valid = false;
    if (auto match = lookup_book_alias(book, false); match && match->number >= 1 && match->number <= 66) {
      auto c = whole_number(caps.text_or_empty("c"));
      auto v = whole_number(caps.text_or_empty("v"));
      if (c && v) {
        auto verses = chapter_verse_count(match->number, *c);
        valid = verses && *v >= 1 && *v <= *verses;
      }
    }
    std::string_view next_raw = caps.text_or_empty("next");
    std::string next = ascii_lower(trim_unicode_space(next_raw));
    bool connector = is_one_of(next, {"to", "and", "then", "through"});
    bool rewrite;
    if (is_verse_or_chapter_word(next)) {
      rewrite = false;
    } else if (connector) {
      auto then = caps.get("then");
      rewrite = valid && !(then && is_verse_or_chapter_word(*then));
    } else {
      rewrite = valid;
    }
    if (!rewrite) return std::nullopt;
    std::string out(book);
    out += ' ';
    out += caps.text_or_empty("c");
    out += ':';
    out += caps.text_or_empty("v");
    out += next_raw;
    out += caps.text_or_empty("then");
    return out;
  });
}

}  // namespace vantora::scripture
