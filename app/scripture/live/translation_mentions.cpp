/*
 * Runs the patterns of the built-in and imported translations over one utterance and grades each
 * match by the words around it. A match is wrapped in a MatchView, goes to the rule for
 * "amplified", for common-word names or for the rest, and usually ends as a Record with a strength
 * and an eligible flag. When all records are in, those eligible and not covered by a longer record
 * are returned. In an interim, a match that more speech could still change throws Undecided, which
 * ends the whole search without an answer. Imported matchers must be built beforehand; the
 * built-in ones and the phrase patterns are made on first use.
 */
#include "app/scripture/live/translation_mentions.h"
#include "app/base/ascii.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "app/scripture/unicode_text.h"

namespace vantora::scripture {
namespace {

// ---- small text helpers -----------------------------------------------------

UChar32 decode_at(std::string_view s, size_t& i) {
  // The scanning loops in this file have no step of their own and end only because i moves forward
  // here. A length of zero would make them spin forever.
  size_t len = 1;
  char32_t c = decode_utf8_at(s, i, &len);
  i += len;
  return static_cast<UChar32>(c);
}

// ASCII letters and digits, and any Unicode alphabetic or numeric character.
bool is_letter_or_digit(UChar32 c) { return is_alnum_char(static_cast<char32_t>(c)); }
bool is_space(UChar32 c) { return is_unicode_space(static_cast<char32_t>(c)); }

bool has_letter_or_digit(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (is_letter_or_digit(decode_at(s, i))) return true;
  return false;
}

std::string lower(std::string_view s) { return to_lower_full(s); }
std::string_view trim(std::string_view s) { return trim_unicode_space(s); }
std::string_view trim_end(std::string_view s) { return trim_end_unicode_space(s); }

// The last `n` characters of s.
std::string_view last_chars(std::string_view s, size_t n) {
  // Walks back one whole character at a time, so the view never begins inside a multi-byte
  // sequence. A text with fewer than n characters comes back whole.
  size_t count = 0;
  size_t i = s.size();
  while (i > 0 && count < n) {
    i = floor_char_boundary(s, i - 1);
    ++count;
  }
  return s.substr(i);
}

size_t whitespace_words(std::string_view s) { return split_unicode_space(s).size(); }

struct NextWord {
  std::string word;
  std::string_view remainder;
};

// Skips leading spaces and hyphens, then takes letters, digits and apostrophes. Any other mark in
// front gives nothing, so a name is not followed across a comma: " -Bible says" gives "Bible" with
// " says" left over, while ", Bible" gives nothing. The remainder is a view into the caller's
// text.
std::optional<NextWord> next_word(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    UChar32 c = decode_at(text, j);
    if (!is_space(c) && c != '-') break;
    i = j;
  }
  size_t b = i;
  while (i < text.size()) {
    size_t j = i;
    UChar32 c = decode_at(text, j);
    if (!is_letter_or_digit(c) && c != '\'') break;
    i = j;
  }
  if (i == b) return std::nullopt;
  return NextWord{std::string(text.substr(b, i - b)), text.substr(i)};
}

bool first_char_is_upper(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  return u_isupper(decode_at(s, i));
}

bool has_lower_letter(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (u_islower(decode_at(s, i))) return true;
  return false;
}

// The final test makes an empty text fail, since the loop alone would let it pass.
bool letters_only(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (!u_isalpha(decode_at(s, i))) return false;
  return !s.empty();
}

// ---- fixed patterns -----------------------------------------------------------

struct Phrases {
  // Tested against a whole final, so neither is anchored. The second needs no more than "the" and
  // a space, which means one article anywhere in a final is enough for main_rule to accept a plain
  // mention.
  std::array<TextPattern, 2> switch_cues = {
      TextPattern::fixed(R"((?i)\b(?:give\s*(?:me|us)|switch\s*(?:to|over)|read\s*(?:from|in|it\s*in)|turn\s*to|go\s*to|use|let(?:'s|\s*us)\s*(?:use|read|go|try))\b)"),
      TextPattern::fixed(R"((?i)\b(?:from\s+the|in\s+the|the)\s+)")};
  // Patterns named "_before" end in $ and are run on the text that stops where the name starts;
  // those named "_after" begin with ^ and are run on the text that follows it. Losing an anchor
  // would let a phrase far from the name count as if it touched it.
  TextPattern read_request_before = TextPattern::fixed(
      R"((?i)\b(?:read(?:\s+(?:it|that|this|them))?(?:\s+(?:from|in|out\s+of))?|give\s+(?:me|us)|(?:switch|change|turn|go)(?:\s+(?:it|over|back))?\s+to|use|using|try|let(?:'s|\s+us|\s+me)\s+(?:use|try|read(?:\s+(?:it|that|this))?(?:\s+(?:from|in))?|(?:go|switch|turn)\s+to))(?:\s+the)?\s*$)");
  TextPattern switch_request_before = TextPattern::fixed(
      R"((?i)\b(?:give\s+me|(?:switch|change)(?:\s+(?:it|over|back))?\s+to|read(?:\s+(?:it|that|this|them))?\s+(?:from|in|out\s+of)|let(?:'s|\s+us|\s+me)\s+(?:use|try|read(?:\s+(?:it|that|this))?\s+(?:from|in)|switch\s+to))(?:\s+the)?\s*$)");
  TextPattern according_request_before = TextPattern::fixed(
      R"((?i)\b(?:according\s+to|show\s+(?:me|us)|put\s+(?:it|that|this)\s+(?:in|on)|can\s+(?:we|you|i)\s+(?:have|get|see|use|read(?:\s+(?:it|that|this))?(?:\s+(?:from|in))?)|let(?:'s|\s+us|\s+me)\s+see)(?:\s+the)?\s*$)");
  // These verbs are also part of read_request_before. main_rule subtracts them for words like
  // "amp", so that "try the amp" is not taken as a request while "read it in the amp" is.
  TextPattern use_before = TextPattern::fixed(R"((?i)\b(?:use|using|try)(?:\s+the)?\s*$)");
  TextPattern in_before = TextPattern::fixed(R"((?i)\bin\s+$)");
  TextPattern in_from_before = TextPattern::fixed(R"((?i)\b(?:in|from)(?:\s+the)?\s*$)");
  TextPattern in_from_the_before = TextPattern::fixed(R"((?i)\b(?:in|from)\s+the\s*$)");
  TextPattern according_to_the_before = TextPattern::fixed(R"((?i)\baccording\s+to\s+the\s*$)");
  TextPattern how_before = TextPattern::fixed(R"((?i)\b(?:(?:how|the\s+way)(?:\s+the)?|as\s+the)\s*$)");
  TextPattern the_before = TextPattern::fixed(R"((?i)\bthe\s*$)");
  TextPattern new_before = TextPattern::fixed(R"((?i)\bnew\s*$)");
  TextPattern only_the = TextPattern::fixed(R"((?i)^\s*the\s*$)");
  TextPattern cue_words = TextPattern::fixed(R"((?i)\b(?:give|switch|read|use|turn|go|from|in|the|try)\b)");
  TextPattern request_end_after = TextPattern::fixed(R"((?i)^\s*(?:$|[.,;:!?]|(?:please|now|again|instead)\b))");
  // Wider than request_end_after: a pronoun, "and" or a verb such as "says" may follow as well, so
  // a match here does not by itself separate a request from an attribution.
  TextPattern clause_end_after = TextPattern::fixed(
      R"((?i)^\s*(?:$|[.,;:!?]|(?:please|it|and|we|you|says?|reads?|puts?|renders?|tells?)\b))");
  TextPattern it_says_after = TextPattern::fixed(R"((?i)^[\s,]*it\s+(?:says|reads|puts|renders|tells)\b)");
  TextPattern puts_it_after = TextPattern::fixed(R"((?i)^[\s,]*(?:puts|renders|translates)\s+it\b)");
  TextPattern puts_it_this_way_after =
      TextPattern::fixed(R"((?i)^[\s,]*(?:puts|renders|translates)\s+it\s+(?:this\s+way|like\s+this)\b)");
  TextPattern suffix_word_after = TextPattern::fixed(R"((?i)^\s+(?:version|translation|bible)\b)");
  // The lookahead refuses "version of", so "the Amplified version of events" does not count as a
  // name with its suffix.
  TextPattern suffix_not_of_after = TextPattern::fixed(R"((?i)^\s*(?:bible|translation|version)\b(?!\s+of\b))");
  // The order of the alternatives decides the group: "says" and "it says" land in says, while
  // "said", "it said" and "she says" land in said. attribution_follows treats the two groups
  // differently, so reordering them changes its results.
  TextPattern attribution_after = TextPattern::fixed(
      R"((?i)^[\s,]*(?:(?P<suffix>version|translation|bible)[\s,]+)?(?:puts|renders|reads|translates|has\s+it|(?P<says>says|it\s+says)|(?P<said>said|(?:it|he|she|they)\s+(?:says|said)))\b)");
  TextPattern name_suffix_word = TextPattern::fixed(R"((?i)\s+(?:version|translation|bible)\b)");
};

const Phrases& phrases() {
  static const Phrases p;
  return p;
}

const std::unordered_set<std::string_view>& common_word_names() {
  static const std::unordered_set<std::string_view> words = {
      "clear", "common", "easy", "free", "grace", "heart", "hope", "legacy", "life", "light", "living", "message",
      "mirror", "net", "news", "open", "passion", "people", "plain", "simple", "today", "truth", "voice", "way",
      "word"};
  return words;
}

// "\b" only holds beside a word character: a name that begins or ends with
// punctuation ("C++ (Test) [v2]") would never match with a boundary there.
bool edge_is_word_char(std::string_view s, bool at_end) {
  if (s.empty()) return false;
  size_t i = 0;
  if (at_end) {
    // Steps back over UTF-8 continuation bytes (those of the form 10xxxxxx) to the lead byte of
    // the last character.
    i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  }
  UChar32 c = decode_at(s, i);
  return c == '_' || is_letter_or_digit(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

// The edges are judged on the raw text, because escaping can put a backslash in front of the first
// character. "C++ (Test) [v2]" gets a boundary before the C and none after the closing bracket.
std::string bounded(std::string_view raw_first, std::string_view raw_last, const std::string& body) {
  return std::string("(?i)") + (edge_is_word_char(raw_first, false) ? "\\b" : "") + body +
         (edge_is_word_char(raw_last, true) ? "\\b" : "");
}

bool is_suffix_word(std::string_view w) {
  std::string l = lower(w);
  return l == "bible" || l == "translation" || l == "version";
}

// ---- grading ------------------------------------------------------------------

struct Record {
  // A record that is not eligible is still kept, because its span can hide a shorter match inside
  // it when the results are gathered.
  TranslationMention mention;
  bool eligible = false;
};

struct Outcome {
  uint8_t strength = 0;
  bool eligible = false;
};

// One match with its surroundings. The views point into the utterance and the matcher pointer into
// the caller's list, so both must outlive it. The offsets count from the start of the whole text,
// and window is at most the last 80 characters of before.
struct MatchView {
  const TranslationMatcher* matcher = nullptr;
  bool built_in = false;
  bool from_suffix = false;
  bool strong = false;
  std::string_view text;
  size_t start = 0, end = 0;
  std::string_view spoken, before, rest, window;
};

// True when the suffix word is inside the match ("Darby Bible") or comes straight after it ("amp
// version").
bool suffix_test(const MatchView& m) {
  const Phrases& p = phrases();
  return p.name_suffix_word.matches(m.spoken) || p.suffix_word_after.matches(m.rest);
}

// Accepted strength, or nothing for rejected.
std::optional<uint8_t> main_rule(const MatchView& m, bool ambiguous_ordinary, bool person, bool is_final,
                                 bool cue_heard, bool short_utterance) {
  // The tests run from the strictest kind of name to the loosest, and each special kind returns
  // before the general tests. An interim can only earn 2 or 1 here; a bare mention, 0, has to wait
  // for the final.
  const Phrases& p = phrases();
  if (ambiguous_ordinary) {
    if (p.read_request_before.matches(m.window) && !p.use_before.matches(m.window)) return 2;
    if (p.in_before.matches(m.window)) return 2;
    if (!is_final) return std::nullopt;
    return suffix_test(m) ? std::optional<uint8_t>(0) : std::nullopt;
  }
  if (p.read_request_before.matches(m.window)) return 2;
  // Names that may be a person's never reach the attribution test. "The Darby said it well" is
  // refused, and a final "the Darby Bible says" counts as a bare mention, 0, and not as 1.
  if (person) {
    if (!is_final) return std::nullopt;
    return suffix_test(m) ? std::optional<uint8_t>(0) : std::nullopt;
  }
  if (p.according_request_before.matches(m.window)) return 2;
  const bool attributed = attribution_follows(*m.matcher, m.spoken, m.rest, is_final);
  if (!is_final) return attributed ? std::optional<uint8_t>(1) : std::nullopt;
  if (cue_heard || attributed) return static_cast<uint8_t>(attributed ? 1 : 0);
  if (p.name_suffix_word.matches(m.spoken)) return 0;
  // A short final may be little more than the name itself: "ESV is good" is accepted as 0 without
  // any cue, while a two-letter name is not.
  if (short_utterance && char_count(m.spoken) > 2) return 0;
  if (p.cue_words.matches(m.before)) return 0;
  return std::nullopt;
}

Outcome amplified_rule(const MatchView& m, bool is_final) {
  const Phrases& p = phrases();
  // With nothing but "the" in front there is no verb to lean on, so what follows the name has to
  // show that it ends a phrase or carries a suffix word.
  const bool at_start = trim(m.before).empty() || p.only_the.matches(m.before);
  const bool according = p.according_to_the_before.matches(m.window);
  bool request = according;
  if (!request && at_start)
    request = p.clause_end_after.matches(m.rest) || p.suffix_not_of_after.matches(m.rest);
  if (!request && !at_start) {
    const bool cue = p.read_request_before.matches(m.window) || p.according_request_before.matches(m.window) ||
                     p.in_from_the_before.matches(m.window);
    request = cue && p.clause_end_after.matches(m.rest);
    // Also reached when a cue was found but the clause did not end. "Quoted by the Amplified
    // version" passes here: the window ends in "the" and the suffix word follows without "of".
    if (!request) {
      std::string w = lower(trim_end(m.window));
      request = w.size() >= 3 && w.compare(w.size() - 3, 3, "the") == 0 && p.suffix_not_of_after.matches(m.rest);
    }
  }
  const bool attributed = attribution_follows(*m.matcher, m.spoken, m.rest, is_final);
  // "According to the" outranks everything; otherwise an attribution lowers a request to 1. In
  // "the Amplified says" the verb satisfies clause_end_after and also attributes, so the result is
  // 1.
  if (request) return {static_cast<uint8_t>(according ? 2 : (attributed ? 1 : 2)), true};
  return attributed ? Outcome{1, true} : Outcome{0, false};
}

struct Undecided {};

// Grades a common-word name ("The Message", "NET"); throws Undecided for an
// interim whose phrase after the name is not heard yet.
Outcome common_word_rule(const MatchView& m, size_t word_offset, std::string_view word, bool is_final) {
  const Phrases& p = phrases();
  // The window runs up to the word itself, so a "The" that belongs to the match counts as context.
  // For "switch to The Message" it ends in "to The ", which the request patterns accept.
  std::string_view window2 = last_chars(m.text.substr(0, m.start + word_offset), 80);
  std::string_view rest = m.rest;
  bool suffix_heard = false;
  const std::string lw = lower(word);
  const auto& names = m.matcher->name_words;
  // Finds where the spoken word sits in the full name, so the rest of that name can be stepped
  // over before judging what follows. If no name word starts with it, as with "net" for "New
  // English Translation", nothing is skipped.
  auto first = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(lw); });
  if (first != names.end()) {
    std::vector<std::string> expected;
    if (first->size() > lw.size()) expected.push_back(first->substr(lw.size()));
    expected.insert(expected.end(), first + 1, names.end());
    for (const auto& e : expected) {
      auto nw = next_word(rest);
      if (!nw || !base::equal_ignoring_ascii_case(nw->word, e)) break;
      rest = nw->remainder;
      if (is_suffix_word(e)) suffix_heard = true;
    }
  }
  // A suffix word counts even when the full name has none, as in "the message bible". It is taken
  // once at most.
  if (!suffix_heard) {
    if (auto nw = next_word(rest); nw && is_suffix_word(nw->word)) {
      rest = nw->remainder;
      suffix_heard = true;
    }
  }
  // Checked again after the name has been stepped over. In an interim "switch to the message
  // bible" the earlier check passes because "bible" follows, but here nothing is left to judge the
  // request by.
  if (!is_final && (rest.empty() || !has_letter_or_digit(rest))) throw Undecided{};
  if (p.switch_request_before.matches(window2) && p.request_end_after.matches(rest)) return {2, true};
  if (p.in_from_before.matches(window2) && p.it_says_after.matches(rest)) return {1, true};
  if (p.how_before.matches(window2) && p.puts_it_after.matches(rest)) return {1, true};
  if (p.the_before.matches(window2) && p.puts_it_this_way_after.matches(rest)) return {1, true};
  // With a suffix word but no request or attribution, the name counts as a bare mention in a
  // final, and only if the clause ends there.
  if (p.the_before.matches(window2) && is_final && suffix_heard) return {0, p.clause_end_after.matches(rest)};
  return {0, false};
}

}  // namespace

std::vector<std::string> mention_words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0, b = 0;
  auto flush = [&](size_t e) {
    // Two separators in a row leave an empty span, which is dropped, so no empty words are
    // returned.
    if (e > b) out.push_back(lower(text.substr(b, e - b)));
  };
  while (i < text.size()) {
    size_t j = i;
    UChar32 c = decode_at(text, j);
    if (!is_letter_or_digit(c) && c != '\'') {
      flush(i);
      b = j;
    }
    i = j;
  }
  flush(text.size());
  return out;
}

const std::vector<TranslationMatcher>& shipped_translations() {
  static const std::vector<TranslationMatcher> shipped = [] {
    // The codes are compared as text when matches are graded (WEB, DARBY, WEBSTER, KJV, AKJV), so
    // renaming one here would switch off its special rule. These matchers carry no name_words or
    // suffix patterns.
    const std::pair<const char*, const char*> table[] = {
        {"KJV", R"((?i)\b(?:kjv|king\s*james(?:\s*(?:version|translation|bible))?)\b)"},
        {"ASV", R"((?i)\b(?:asv|american\s*standard(?:\s*(?:version|translation|bible))?)\b)"},
        {"WEB", R"((?i)\b(?:web\b|world\s*english(?:\s*(?:bible|version|translation))?)\b)"},
        {"BBE", R"((?i)\b(?:bbe|bible\s*in\s*basic\s*english)\b)"},
        {"AKJV", R"((?i)\b(?:akjv|american\s*king\s*james(?:\s*(?:version|bible))?)\b)"},
        {"YLT", R"((?i)\b(?:ylt|young(?:'?s)?\s*literal(?:\s*(?:translation|version|bible))?)\b)"},
        {"DARBY", R"((?i)\b(?:darby(?:\s*(?:translation|bible|version))?)\b)"},
        {"WEBSTER", R"((?i)\b(?:webster(?:'?s)?(?:\s*(?:bible|translation|version))?)\b)"},
    };
    std::vector<TranslationMatcher> out;
    for (const auto& [code, pattern] : table) {
      auto p = TextPattern::compile(pattern);
      if (!p) continue;
      TranslationMatcher m;
      m.code = code;
      m.patterns.push_back(std::move(*p));
      out.push_back(std::move(m));
    }
    return out;
  }();
  return shipped;
}

std::vector<TranslationMatcher> build_translation_matchers(const std::vector<ImportedTranslationName>& translations) {
  static const std::unordered_set<std::string_view> built_in = {"kjv", "asv", "web", "bbe",
                                                                "akjv", "ylt", "darby", "webster"};
  static const std::unordered_set<std::string_view> generic = {"the", "holy", "bible", "bibles", "scripture",
                                                               "scriptures"};
  static const std::unordered_set<std::string_view> amplified_words = {"amp", "the", "bible", "version",
                                                                       "amplified", "translation"};
  std::vector<TranslationMatcher> out;
  for (const auto& t : translations) {
    std::string name(trim(t.full_name));
    // Removes one closing bracket group if its content is accepted. For "Darby Bible (1890)" the
    // bracket opens at 12 of 18 bytes, so the inner text is 18 - 12 - 2 = 4 bytes, and "Darby
    // Bible" remains. A name that is nothing but a bracket group is left alone.
    auto strip_bracket = [&](auto accept) {
      if (name.empty() || name.back() != ')') return;
      size_t open = name.rfind('(');
      if (open == std::string::npos || open == 0) return;
      std::string_view inner = trim(std::string_view(name).substr(open + 1, name.size() - open - 2));
      if (!accept(inner)) return;
      name = std::string(trim_end(std::string_view(name).substr(0, open)));
    };
    // The year goes first and then the abbreviation, so "Name (ABC) (1890)" loses both groups, but
    // "Name (1890) (ABC)" keeps its year.
    strip_bracket([](std::string_view inner) {
      return inner.size() == 4 && std::all_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
    if (t.abbreviation) {
      std::string_view abbr = trim(*t.abbreviation);
      strip_bracket([&](std::string_view inner) { return base::equal_ignoring_ascii_case(inner, abbr); });
    }
    std::vector<std::string> words = mention_words(name);
    // This is also true for a name with no words at all, which is why the uses below test
    // words.empty() separately.
    const bool all_generic =
        std::all_of(words.begin(), words.end(), [&](const std::string& w) { return generic.contains(w); });

    TranslationMatcher m;
    m.code = t.code;
    std::vector<TextPattern> name_patterns;
    if (char_count(name) >= 2 && (words.empty() || !all_generic)) {
      std::vector<std::string> pieces;
      std::string_view rest = name;
      size_t i = 0, b = 0;
      // Runs one step past the last character so that the final piece is stored too; the size test
      // comes first and keeps the decoder from reading at the end. Pieces are cut at spaces only,
      // so punctuation stays in them and is escaped.
      while (i <= rest.size()) {
        size_t j = i;
        bool sp = i == rest.size() || is_space(decode_at(rest, j));
        if (sp) {
          if (i > b) pieces.push_back(escape_pattern_text(rest.substr(b, i - b)));
          if (i == rest.size()) break;
          b = j;
        }
        i = j;
      }
      auto join = [](auto first, auto last) {
        std::string s;
        for (auto it = first; it != last; ++it) s += (s.empty() ? "" : "\\s+") + *it;
        return s;
      };
      if (!pieces.empty()) {
        if (auto p = TextPattern::compile(bounded(name, name, join(pieces.begin(), pieces.end()))))
          name_patterns.push_back(std::move(*p));
        // The core is the name without leading "the" and without its last piece. It is used only
        // if that last piece is a suffix word and at least two pieces remain, so "English Standard
        // Version" also matches as "English Standard Bible".
        auto core_begin = pieces.begin();
        auto core_end = pieces.end() - 1;
        while (core_begin != core_end && base::equal_ignoring_ascii_case(*core_begin, "the")) ++core_begin;
        const std::string last = lower(pieces.back());
        if (core_end - core_begin >= 2 && (last == "bible" || last == "translation" || last == "version")) {
          std::string core = join(core_begin, core_end);
          if (auto p = TextPattern::compile("(?i)\\b" + core + R"(\s+(?:version|translation|bible)\b(?!\s+of\b))"))
            m.suffix_patterns.emplace_back(std::move(*p), true);
          // Three or more core words are distinctive enough to match with no suffix word, but the
          // pattern is marked as not strong. "New American Standard Bible" gets both patterns,
          // "English Standard Version" just the first.
          if (core_end - core_begin >= 3)
            if (auto p = TextPattern::compile("(?i)\\b" + core + "\\b")) m.suffix_patterns.emplace_back(std::move(*p), false);
        }
      }
    }
    for (auto& p : name_patterns) m.patterns.push_back(std::move(p));
    std::string abbr = t.abbreviation ? std::string(trim(*t.abbreviation)) : std::string();
    // An abbreviation that a built-in translation already owns gets no pattern, so saying "KJV"
    // does not also name the import. One character is too short to search for.
    if (char_count(abbr) >= 2 && !built_in.contains(lower(abbr)))
      if (auto p = TextPattern::compile(bounded(abbr, abbr, escape_pattern_text(abbr)))) m.patterns.push_back(std::move(*p));
    const bool amp_words =
        std::all_of(words.begin(), words.end(), [&](const std::string& w) { return amplified_words.contains(w); });
    const bool amp_named = std::any_of(words.begin(), words.end(),
                                       [](const std::string& w) { return w == "amp" || w == "amplified"; }) ||
                           base::equal_ignoring_ascii_case(abbr, "amp");
    if (amp_words && amp_named)
      if (auto p = TextPattern::compile(R"((?i)\bamplified\b)")) m.patterns.push_back(std::move(*p));
    if (m.patterns.empty()) continue;
    // An all-generic name can still have a matcher through its abbreviation. Its words are
    // withheld so that "the holy" in an interim is not held back as the start of that name.
    m.name_words = (!words.empty() && all_generic) ? std::vector<std::string>{} : words;
    out.push_back(std::move(m));
  }
  return out;
}

bool attribution_follows(const TranslationMatcher& matcher, std::string_view spoken, std::string_view rest,
                         bool is_final) {
  const Phrases& p = phrases();
  auto m = p.attribution_after.find(rest);
  if (!m) return false;
  // "Said" and "she says" fit people as well as books, so a suffix word is required, either after
  // the name or inside it.
  if (m->has_group("said") && !m->has_group("suffix")) {
    if (!p.name_suffix_word.matches(spoken)) return false;
  }
  if (is_final) return true;
  bool named_in_full = true;
  // In an interim, "King James says" is not enough for these two codes: the match must include a
  // suffix word or be the abbreviation itself. A final has already returned true above.
  if (!base::equal_ignoring_ascii_case(spoken, "akjv") && !base::equal_ignoring_ascii_case(spoken, "kjv") &&
      (matcher.code == "AKJV" || matcher.code == "KJV"))
    named_in_full = p.name_suffix_word.matches(spoken);
  bool not_the_bible_says = true;
  if (m->has_group("says")) {
    std::string l = lower(spoken);
    // In an interim, a name ending in "bible" followed by "says" or "it says" is not yet an
    // attribution; the same words are accepted in a final.
    if (l.size() >= 5 && l.ends_with("bible")) not_the_bible_says = false;
  }
  return named_in_full && not_the_bible_says;
}

std::optional<std::vector<TranslationMention>> find_translation_mentions(
    const std::vector<TranslationMatcher>& imported, std::string_view text, bool is_final, size_t start) {
  const Phrases& p = phrases();
  if (start > text.size()) start = text.size();
  bool cue_heard = false, short_utterance = false;
  if (is_final) {
    // Cues and length are taken from the whole text even when the search starts later, and they
    // stay false for interims.
    cue_heard = p.switch_cues[0].matches(text) || p.switch_cues[1].matches(text);
    short_utterance = whitespace_words(text) < 7;
  }
  std::vector<Record> records;
  std::string_view searched = text.substr(start);

  auto grade = [&](MatchView& m) -> std::optional<Record> {
    Record r;
    r.mention = {m.matcher->code, m.start, m.end, 0};
    if (!is_final) {
      // A name with nothing but punctuation after it may still grow or gain a verb. Throwing here
      // leaves the entire interim undecided, even if another name in it was already clear.
      if (m.end == text.size() || !has_letter_or_digit(m.rest)) throw Undecided{};
      // Everything from the match to the end of the text is compared with each imported name. If
      // it is a true beginning of one, such as four words of a five-word name, the longer name may
      // still be on its way.
      std::vector<std::string> tail = mention_words(text.substr(m.start));
      for (const auto& other : imported) {
        const auto& nw = other.name_words;
        if (nw.empty() || tail.size() >= nw.size()) continue;
        if (std::equal(tail.begin(), tail.end(), nw.begin())) throw Undecided{};
      }
    }
    std::vector<std::string> spoken_words = mention_words(m.spoken);
    const bool king_james = (spoken_words.size() >= 2 && spoken_words[0] == "king" && spoken_words[1] == "james") ||
                            base::equal_ignoring_ascii_case(m.spoken, "kjv");
    // Returning nothing leaves no record at all, so "New King James" is not reported as KJV and
    // this match cannot hide another one.
    if (king_james && p.new_before.matches(m.before)) return std::nullopt;
    if (base::equal_ignoring_ascii_case(m.spoken, "amplified")) {
      Outcome o = amplified_rule(m, is_final);
      r.mention.strength = o.strength;
      r.eligible = o.eligible;
      return r;
    }
    // The bare word "web" is kept as an ineligible record unless a suffix word follows it.
    if (m.matcher->code == "WEB" && base::equal_ignoring_ascii_case(m.spoken, "web") && !p.suffix_word_after.matches(m.rest)) return r;
    const bool person = m.matcher->code == "DARBY" || m.matcher->code == "WEBSTER";
    bool ambiguous_ordinary = false;
    const std::string spoken_lower = lower(m.spoken);
    // All capitals, as in "AMP", are taken as the abbreviation. With a lower-case letter it is
    // doubted if it starts in lower case, or if its capital may only be due to starting the text
    // or following a stop or quote mark.
    if ((spoken_lower == "amp" || spoken_lower == "ewe") && has_lower_letter(m.spoken)) {
      std::string_view before_trimmed = trim_end(m.before);
      bool after_stop = false;
      if (!before_trimmed.empty()) {
        std::string_view last = last_chars(before_trimmed, 1);
        after_stop = last == "!" || last == "\"" || last == "." || last == ":" || last == ";" || last == "?" ||
                     last == "\xE2\x80\x9C";
      }
      ambiguous_ordinary = trim(m.before).empty() || !first_char_is_upper(m.spoken) || after_stop;
    }
    if (!m.from_suffix && !m.built_in && !ambiguous_ordinary) {
      std::string_view word = m.spoken;
      size_t word_offset = 0;
      // Separates a leading "the" from the word behind it, so "The Message" is looked up as
      // "message" with an offset of 4. A name that merely begins with those letters has no space
      // there and stays whole.
      if (m.spoken.size() > 3 && base::equal_ignoring_ascii_case(m.spoken.substr(0, 3), "the")) {
        size_t k = 3;
        if (is_space(decode_at(m.spoken, k))) {
          size_t off = 3;
          while (off < m.spoken.size()) {
            size_t q = off;
            if (!is_space(decode_at(m.spoken, q))) break;
            off = q;
          }
          word = m.spoken.substr(off);
          word_offset = off;
        }
      }
      // A word written all in capitals, such as "NET", skips this strict rule and is graded like
      // any other name.
      if (!word.empty() && letters_only(word) && common_word_names().contains(lower(word)) && has_lower_letter(word)) {
        Outcome o = common_word_rule(m, word_offset, word, is_final);
        r.mention.strength = o.strength;
        r.eligible = o.eligible;
        return r;
      }
    }
    std::optional<uint8_t> accepted = main_rule(m, ambiguous_ordinary, person, is_final, cue_heard, short_utterance);
    if (!accepted) return r;
    r.mention.strength = *accepted;
    r.eligible = true;
    // A bare mention found through a suffix pattern needs more: the strong form, "in the" or "from
    // the" before it, and the end of a clause after it. Strengths 1 and 2 are not held to this.
    if (*accepted == 0 && m.from_suffix)
      r.eligible = m.strong && p.in_from_the_before.matches(m.before) && p.clause_end_after.matches(m.rest);
    return r;
  };

  auto run = [&](const TranslationMatcher& matcher, bool built_in) {
    auto one = [&](const TextPattern& pattern, bool from_suffix, bool strong) {
      for (const PatternMatch& pm : pattern.find_all(searched)) {
        MatchView m;
        m.matcher = &matcher;
        m.built_in = built_in;
        m.from_suffix = from_suffix;
        m.strong = strong;
        m.text = text;
        // Matches are relative to the searched part, so start is added back. The text before start
        // is not searched but still serves as context for before and window.
        m.start = start + pm.start;
        m.end = start + pm.end;
        m.spoken = text.substr(m.start, m.end - m.start);
        m.before = text.substr(0, m.start);
        m.rest = text.substr(m.end);
        m.window = last_chars(m.before, 80);
        if (auto r = grade(m)) records.push_back(std::move(*r));
      }
    };
    for (const auto& pattern : matcher.patterns) one(pattern, false, false);
    for (const auto& [pattern, strong] : matcher.suffix_patterns) one(pattern, true, strong);
  };

  try {
    // Records, and so the results, follow this order: built-in first, then imports, pattern by
    // pattern. They are not sorted by position.
    for (const auto& m : shipped_translations()) run(m, true);
    for (const auto& m : imported) run(m, false);
  } catch (const Undecided&) {
    if (!is_final) return std::nullopt;
  }

  std::vector<TranslationMention> out;
  for (const auto& r : records) {
    if (!r.eligible) continue;
    // The comparison includes ineligible records, so a longer name that was refused still removes
    // a shorter one inside it. Two records with exactly the same span do not remove each other,
    // and both may be returned.
    const bool spanned = std::any_of(records.begin(), records.end(), [&](const Record& o) {
      return o.mention.start <= r.mention.start && o.mention.end >= r.mention.end &&
             !(o.mention.start == r.mention.start && o.mention.end == r.mention.end);
    });
    if (!spanned) out.push_back(r.mention);
  }
  return out;
}

}  // namespace vantora::scripture
