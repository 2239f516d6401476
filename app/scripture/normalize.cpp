#include "app/scripture/normalize.h"

#include "app/scripture/books.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {

namespace {

std::optional<int64_t> unit_value(std::string_view word) {
  std::string w = to_lower_full(word);
  for (const auto& u : UNIT_NUMBER_WORDS)
    if (u.word == w) return u.value;
  return std::nullopt;
}

std::optional<int64_t> tens_value(std::string_view word) {
  std::string w = to_lower_full(word);
  for (const auto& t : TENS_NUMBER_WORDS)
    if (t.word == w) return t.value;
  return std::nullopt;
}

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

std::string normalize_spoken_numbers(std::string_view input) {
  std::string text = sanitize_utf8(input.substr(0, floor_char_boundary(input, MAX_UTTERANCE_BYTES)));
  // Step 1: clean-up rules, in order.
  const auto& rules = transcript_cleanup_rules();
  for (size_t i = 0; i < 5; ++i) text = apply_cleanup_rule(rules[i], text);
  text = replace_all_matches(*FIRST_LAST_VERSES_COUNTED_PATTERN, text, "$1, verse");
  // The marker keeps the next rule from making an uncounted "last verses"
  // singular, so the which-verses pattern never reads it as a count.
  text = replace_all_matches(*FIRST_LAST_VERSES_PATTERN, text, "$1 versesuncounted");
  for (size_t i = 5; i < rules.size(); ++i) text = apply_cleanup_rule(rules[i], text);
  // Step 2: white space.
  text = replace_all_matches(*MULTIPLE_SPACES_PATTERN, text, " ");
  text = std::string(trim_unicode_space(text));
  // Steps 3 to 5: spoken numbers of several words.
  text = rewrite_matches(*HUNDREDS_PATTERN, text, hundreds_value);
  text = rewrite_matches(*ONE_TENS_UNITS_PATTERN, text, one_tens_units_value);
  text = rewrite_matches(*TENS_UNITS_PATTERN, text, tens_units_value);
  // Steps 6 and 7: a list of chapters stays readable as one.
  text = replace_all_matches(*CHAPTERS_AND_PATTERN, text, "chapter$1 plus");
  text = replace_all_matches(*CHAPTERS_WORD_PATTERN, text, "chapter");
  return text;
}

std::string rewrite_spoken_references(std::string_view input) {
  // Not cut to the utterance cap: the rewrite pattern runs on the linear-time
  // engine, and the caller may keep the text it gets back.
  std::string text = sanitize_utf8(input);
  if (ascii_lower(text).find(" chapter ") == std::string::npos) return text;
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
