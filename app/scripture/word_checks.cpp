/*
 * Splits spoken text into words and tests those words against fixed lists, so that callers can
 * tell references and verse lists from the talk around them. Two kinds of splitting feed the
 * tests: one cuts at white space, commas and hyphens and returns views into the caller's text, the
 * other cuts at white space alone and returns cleaned copies. The phrase tests build on the
 * cleaned words, dropping opening connectors before they look at what is left. The lists are
 * constants, and the comparison helper under most tests is byte-exact, so a caller lowers the case
 * first where case should not matter.
 */
#include "app/scripture/word_checks.h"

#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"

namespace vantora::scripture {

// filler_then_which_verses reads this list. FILLER_ALTERNATION spells out the same words
// separately, so a word added or removed here has to be changed there too.
const std::vector<std::string_view> FILLER_WORDS = {
    "let",   "let's",    "lets",      "us",           "we",         "we'll",       "will",
    "shall", "are",      "going",     "gonna",        "to",         "want",        "would",
    "like",  "read",     "reading",   "look",         "looking",    "at",          "see",
    "and",   "then",     "now",       "please",       "just",       "only",        "i",
    "you",   "can",      "could",     "start",        "starting",   "begin",       "beginning",
    "take",  "with",     "from",      "particularly", "especially", "specifically",
};

const std::string_view FILLER_ALTERNATION =
    "let|let's|lets|us|we|we'll|will|shall|are|going|gonna|to|want|would|like|read|reading|"
    "look|looking|at|see|and|then|now|please|just|only|i|you|can|could|start|starting|begin|"
    "beginning|take|with|from|particularly|especially|specifically";

const std::string_view RISKY_ALIASES =
    "ac|act|de|dome|es|est|ex|ga|generous|geniuses|jewed|joe|jood|le|mat|mc|ml|mr|nu|ob|pm|pp|"
    "pr|pro|relations|ro|same|sol|some|ti|tit|xy|zzzz";

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (w == word) return true;
  return false;
}

std::string_view trim_matching_chars(std::string_view text) { return trim_non_alnum(text); }

// The views point into `text`, which must outlive them. "3, 16-18" gives "3", "16" and "18"; the
// comma and the blank after it leave no empty piece between them.
std::vector<std::string_view> split_number_words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    char32_t c = decode_utf8_at(text, i, &len);
    if (is_unicode_space(c) || c == ',' || c == '-') {
      if (i > start) out.push_back(text.substr(start, i - start));
      // A separator may be several bytes long, as a no-break space is, so the next piece starts
      // after its full length.
      start = i + len;
    }
    i += len;
  }
  if (text.size() > start) out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> verse_list_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto piece : split_number_words(text)) {
    std::string lowered = ascii_lower(piece);
    // The lowered copy serves the comparison only; the piece returned keeps its own case.
    if (is_one_of(lowered, {"v", "v.", "vs", "to", "and", "thru", "verse", "verses", "through"}))
      continue;
    out.push_back(piece);
  }
  return out;
}

std::vector<std::string> clean_words(std::string_view text) {
  std::vector<std::string> out;
  const auto pieces = split_unicode_space(text);
  out.reserve(pieces.size());
  for (auto piece : pieces) {
    std::string w = clean_word(piece);
    if (!w.empty()) out.push_back(std::move(w));
  }
  return out;
}

std::vector<std::string> words_after_connectors(std::string_view text) {
  std::vector<std::string> out;
  for (auto& w : clean_words(text)) {
    // Once a word is kept, later connectors stay: "and verse 3 and 4" gives "3", "and", "4".
    if (out.empty() && is_connector_word(w)) continue;
    out.push_back(std::move(w));
  }
  return out;
}

bool is_which_verses_phrase(std::string_view text) {
  auto words = words_after_connectors(text);
  size_t i = 0;
  bool consumed = false;
  if (i < words.size() && words[i] == "the") {
    ++i;
    consumed = true;
  }
  if (i < words.size() && is_one_of(words[i], {"last", "first", "final"})) {
    ++i;
    consumed = true;
    if (i < words.size() && parse_number_word(words[i]) > 0) ++i;
  }
  // Every word must be used up: "and the last five" passes, while "the last five verses" fails on
  // its final word. "the" alone passes, and empty text fails because nothing was consumed.
  return consumed && i == words.size();
}

bool has_ascii_digit(std::string_view text) {
  for (char c : text)
    if (c >= '0' && c <= '9') return true;
  return false;
}

namespace {
std::string_view strip_trailing_commas(std::string_view w) {
  while (!w.empty() && w.back() == ',') w.remove_suffix(1);
  return w;
}
bool is_filler_list_word(std::string_view w) {
  for (auto f : FILLER_WORDS)
    if (equal_ignoring_ascii_case(w, f)) return true;
  return false;
}
}  // namespace

// With n = 2, "let's read the last" passes: two filler words, then "the last". If n covers all the
// words, the rest is empty and the answer is false.
bool filler_then_which_verses(const std::vector<std::string_view>& words, size_t n) {
  if (n > words.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (!is_filler_list_word(strip_trailing_commas(words[i]))) return false;
  if (n >= 1 && equal_ignoring_ascii_case(strip_trailing_commas(words[n - 1]), "to")) return false;
  std::string rest;
  for (size_t i = n; i < words.size(); ++i) {
    if (!rest.empty()) rest += ' ';
    rest.append(words[i]);
  }
  return is_which_verses_phrase(rest);
}

std::optional<std::string> book_group_text(const Captures& caps) {
  auto b = caps.get("b");
  if (!b) return std::nullopt;
  // Copied into a string, so the result does not depend on the matched text staying alive.
  return std::string(*b);
}

bool is_verse_or_chapter_word(std::string_view text) {
  std::string w = ascii_lower(trim_unicode_space(text));
  return is_one_of(w, {"verse", "verses", "chapter", "chapters"});
}

bool is_connector_word(std::string_view word) {
  return is_one_of(word, {"at", "uh", "um", "and", "then", "from", "verse", "verses", "number"});
}

bool is_risky_alias(std::string_view word) {
  std::string w = ascii_lower(word);
  // Compares whole entries between bars, so "do" does not match "dome". The last entry has no bar
  // after it and ends at the list's end.
  std::string_view list = RISKY_ALIASES;
  size_t start = 0;
  while (start <= list.size()) {
    size_t bar = list.find('|', start);
    if (bar == std::string_view::npos) bar = list.size();
    if (list.substr(start, bar - start) == w) return true;
    start = bar + 1;
  }
  return false;
}

bool is_language_word(std::string_view word) {
  std::string w = ascii_lower(word);
  return w == "roman" || w == "hebrew";
}

bool is_filler_word(std::string_view word) {
  std::string w = clean_word(word);
  // A piece that cleans to nothing, such as a lone dash, counts as filler.
  return w.empty() || is_one_of(w, {"so", "ok", "now", "and", "see", "yes", "then", "also", "okay",
                                    "next", "well", "amen", "again", "please", "alright"});
}

bool only_connectors_follow(std::string_view text, size_t start) {
  // substr throws when start is past the end, so that case is answered first, as nothing
  // following.
  if (start > text.size()) return true;
  auto pieces = split_unicode_space(text.substr(start));
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string w = clean_word(pieces[i]);
    if (w.empty() || is_connector_word(w)) continue;
    // A word that is no connector is tolerated only as the last piece: "and ver" passes, "ver and"
    // does not.
    if (i + 1 < pieces.size()) return false;
    bool cut_off = w == "an" || std::string_view("verses").starts_with(w) ||
                   std::string_view("number").starts_with(w);
    if (!cut_off) return false;
  }
  return true;
}

bool is_number_item(std::string_view text) {
  std::string t = to_lower_full(trim_non_alnum(text));
  return number_only_pattern_for_lists().is_match(t) || number_dash_number_pattern().is_match(t);
}

std::string normalized_word(std::string_view text) { return clean_word(text); }

std::optional<std::string> edge_word(std::string_view text, bool last) {
  const auto piece = edge_unicode_piece(text, last);
  // No piece at all gives nullopt, which differs from a piece that cleans to an empty string.
  if (!piece) return std::nullopt;
  return clean_word(*piece);
}

}  // namespace vantora::scripture
