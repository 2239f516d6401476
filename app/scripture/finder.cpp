#include "app/scripture/pronunciation.h"
#include "app/scripture/finder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <tuple>

#include "app/base/ascii.h"
#include "app/scripture/books.h"
#include "app/scripture/normalize.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {

namespace {

// A confidence that is not a number could not be read back from the front
// end, so it never leaves the parser.
double finite_confidence(double c) { return std::isfinite(c) ? c : 0.0; }

// A number followed by what it counts ("Luke, 10 minutes", "Amos 6 points
// ahead", "Jude 7 o'clock") is a name and an amount, not a chapter.
bool counts_something(std::string_view after) {
  auto pieces = split_unicode_space(after);
  if (pieces.empty()) return false;
  const std::string_view first = trim_unicode_space(after).substr(0, 1);
  if (first == ":" || first == "-") return false;
  const std::string w = clean_word(pieces[0]);
  if (w == "more" || w == "less" || w == "extra") {
    const std::string next = pieces.size() > 1 ? clean_word(pieces[1]) : std::string();
    return next != "than";
  }
  static constexpr std::string_view UNITS[] = {
      "minutes", "minute", "mins",    "min",    "seconds", "second",  "secs",   "sec",     "hours",  "hour",
      "hrs",     "hr",     "points",  "point",  "pts",     "percent", "per",    "o'clock", "oclock", "dollars",
      "dollar",  "bucks",  "cents",   "pounds", "euros",   "miles",   "mile",   "feet",    "foot",   "yards",
      "km",      "degrees", "people", "persons", "chairs", "seats",   "slides", "songs",   "days",   "weeks",
      "months",  "years",  "kids",    "children", "left",  "am",      "pm",     "a.m",     "p.m",    "each",
      "apiece",  "goals",  "runs",    "laps",   "copies",  "tickets", "rows",   "pages",   "spots",  "places",
  };
  return std::find(std::begin(UNITS), std::end(UNITS), w) != std::end(UNITS);
}

// Whether normalised text may name the first or last verses of a chapter or
// book ("the last five verses of the chapter"): both patterns that read them
// hold the same phrase, so ASCII text where that phrase is nowhere (most
// text, "first" of a book's name included) holds none. A letter beyond ASCII
// may fold onto one inside it, and the phrase's own search takes no vertical
// tab for a space where the patterns' engine does: such text may hold one.
bool says_which_verses(const std::string& normalized, std::string_view lowered, bool ascii) {
  if (!ascii || normalized.find('\v') != std::string::npos) return true;
  constexpr auto npos = std::string_view::npos;
  if (lowered.find("verse") == npos) return false;
  if (lowered.find("first") == npos && lowered.find("last") == npos && lowered.find("final") == npos) return false;
  return WHICH_VERSES_PATTERN->is_match(normalized);
}

// Every family whose pattern holds a verse word ("verse", "vs", "v.", or
// "phase" as a recogniser hears it) needs a word that begins with a "v" or
// with "phase" in `lowered` (the text in lower case when it is ASCII), at or
// after the match's start: every such match starts before the place this
// gives (0: there is none). Text beyond ASCII is not looked at: past its end.
size_t verse_word_bound(std::string_view lowered, bool ascii) {
  if (!ascii) return lowered.size() + 1;
  for (size_t p = lowered.find_last_of("vp"); p != std::string_view::npos;
       p = p == 0 ? std::string_view::npos : lowered.find_last_of("vp", p - 1))
    if ((p == 0 || !base::is_ascii_word_char(lowered[p - 1])) && (lowered[p] == 'v' || lowered.substr(p, 5) == "phase"))
      return p + 1;
  return 0;
}

// The colon form needs a digit, a colon or full stop and a digit together,
// with nothing but spaces or control characters between them, the mark
// after the match's start: every such match starts before the place this
// gives (0: there is none). In text beyond ASCII, where a digit may be
// another script's and a space another kind, the mark alone is looked for.
size_t colon_verse_bound(std::string_view normalized, bool ascii) {
  const std::string_view& n = normalized;
  if (!ascii) return n.find_first_of(":.") == std::string_view::npos ? 0 : n.size() + 1;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  for (size_t p = n.find_last_of(":."); p != std::string_view::npos;
       p = p == 0 ? std::string_view::npos : n.find_last_of(":.", p - 1)) {
    size_t b = p, a = p + 1;
    while (b > 0 && blank(n[b - 1])) --b;
    while (a < n.size() && blank(n[a])) ++a;
    if (b > 0 && digit(n[b - 1]) && a < n.size() && digit(n[a])) return p + 1;
  }
  return 0;
}

// The places in `lowered` (ASCII text in lower case) where a word begins
// with a "v" or "phase", with one of those or "from", and with "chapter", in
// text order: where a pattern that starts with a word boundary and one of
// those words ("\\bchapter", "\\b(?:from\\s+)?verse") can match, in any letter
// case, and nowhere else. One pass over the text finds all three.
struct WordHeads {
  std::vector<size_t> verse, verse_or_from, chapter;
};

WordHeads word_heads(std::string_view lowered) {
  WordHeads out;
  bool in_word = false;
  for (size_t i = 0; i < lowered.size(); ++i) {
    const char c = lowered[i];
    const bool at_start = !in_word;
    in_word = base::is_ascii_word_char(c);
    if (!at_start) continue;
    if (c == 'v' || (c == 'p' && lowered.compare(i, 5, "phase") == 0)) {
      out.verse.push_back(i);
      out.verse_or_from.push_back(i);
    } else if (c == 'f' && lowered.compare(i, 4, "from") == 0) {
      out.verse_or_from.push_back(i);
    } else if (c == 'c' && lowered.compare(i, 7, "chapter") == 0) {
      out.chapter.push_back(i);
    }
  }
  return out;
}

std::vector<size_t> book_word_starts(std::string_view text) {
  std::vector<size_t> out;
  for (size_t p = first_possible_book_word(text); p < text.size(); p = next_possible_book_word(text, p + 1))
    out.push_back(p);
  return out;
}

// Each of `book_words` and every place a lead-in to one begins (ASCII
// text), in text order: a match of a pattern that is a lead-in and a book
// name, then more, starts at one of them. A lead-in is looked for only in
// the words before its book that one can take.
std::vector<size_t> lead_in_starts(std::string_view text, const std::vector<size_t>& book_words) {
  std::vector<size_t> out;
  for (size_t b : book_words) {
    const std::string_view before = text.substr(0, b);
    for (size_t q = lead_in_bound(text, b); q < b;) {
      auto m = LEAD_IN_AT_END_PATTERN->find_at(before, q);
      if (!m || m->start() >= b) break;
      out.push_back(m->start());
      q = m->start() + 1;
    }
    out.push_back(b);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool is_ascii_text(std::string_view t) {
  return ascii_prefix_length(t) == t.size();
}

// Where in ASCII text a "chapter N" phrase can start: a word that begins
// with "chapter" or with a verb that leads to one ("go", "move", "jump",
// "skip", "turn"), in any letter case; none at all when "chapter" is
// nowhere, since every phrase holds it. Nothing for text beyond ASCII,
// where a letter may fold onto one of those ("\u017Fkip").
std::optional<std::vector<size_t>> chapter_phrase_starts(std::string_view text) {
  if (!is_ascii_text(text)) return std::nullopt;
  std::vector<size_t> out;
  if (!base::contains_ignoring_ascii_case(text, "chapter")) return out;
  static constexpr std::string_view HEADS[] = {"chapter", "go", "move", "jump", "skip", "turn"};
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool at_start = !in_word;
    in_word = base::is_ascii_word_char(text[i]);
    if (!at_start || !in_word) continue;
    const std::string_view rest = text.substr(i);
    for (std::string_view head : HEADS)
      if (base::equal_ignoring_ascii_case(rest.substr(0, head.size()), head)) {
        out.push_back(i);
        break;
      }
  }
  return out;
}

class Finder {
 public:
  Finder(std::string normalized, const ReferenceContext& context, bool allow_prefix)
      : n_(std::move(normalized)), ctx_(context), prefix_(allow_prefix) {
    ascii_ = is_ascii_text(n_);
    if (ascii_) lowered_ = base::ascii_lower(n_);
    verse_word_before_ = verse_word_bound(ascii_ ? std::string_view(lowered_) : std::string_view(n_), ascii_);
    colon_verse_before_ = colon_verse_bound(n_, ascii_);
    verse_word_ = verse_word_before_ > 0;
    book_at_ = first_possible_book_word(n_);
    lead_in_at_ = lead_in_bound(n_, book_at_);
  }

  FoundReferences run() {
    // A family whose pattern needs a word the text lacks is not run: on a
    // text the automata have not met, building their states costs far more
    // than the search, most of all for the words-between form.
    // Nor is a family that starts with a book name searched before the
    // first place one can stand, less the words a lead-in takes.
    // Nor, once every place a book name can stand is claimed, a family
    // that only ever claims its whole match (book name and all).
    verse_list_of_book();
    const bool book = book_at_ < n_.size();
    if (book && verse_word_ && book_word_unclaimed())
      chapter_and_verse(*BOOK_CHAPTER_VERSE_WORD_PATTERN, 0.95, 0.75, Bounds::AtLeastOne, false, lead_in_at_,
                        verse_word_before_, lead_in_or_book_words());
    if (book && verse_word_ && may_say("chapter") && book_word_unclaimed())
      chapter_and_verse(*BOOK_WORDS_CHAPTER_VERSE_PATTERN, 0.85, 0.7, Bounds::AtLeastOne, false, book_at_,
                        verse_word_before_, ascii_ ? &book_words() : nullptr);
    if (book && colon_verse_before_ > 0 && book_word_unclaimed())
      chapter_and_verse(*BOOK_CHAPTER_COLON_VERSE_PATTERN, 0.95, 0.75, Bounds::AtLeastOne, true, lead_in_at_,
                        colon_verse_before_, lead_in_or_book_words());
    if (book)
      chapter_and_verse(*BOOK_CHAPTER_VERSE_PATTERN, 0.85, 0.65, Bounds::ChapterAndVerseRange, false, lead_in_at_,
                        SIZE_MAX, lead_in_or_book_words());
    if (book && may_say("and"))
      chapter_and_verse(*AND_FORM_PATTERN, 0.85, 0.65, Bounds::ChapterAndVerseRange, false, lead_in_at_, SIZE_MAX,
                        lead_in_or_book_words());
    if (says_which_verses(n_, lowered_, ascii_)) {
      which_verses(*WHICH_VERSES_OF_BOOK_PATTERN, true, 0);
      if (book && book_word_unclaimed())
        which_verses(*BOOK_CHAPTER_WHICH_VERSES_PATTERN, false, lead_in_at_, lead_in_or_book_words());
    }
    if (book) {
      chapter_and_verse_said_apart();
      if (verse_word_ && book_word_unclaimed()) book_and_verse_word();
      if (book_word_unclaimed()) book_and_number();
    }
    if (ctx_.book && verse_word_) {
      if (may_say("chapter")) chapter_and_verse_without_book();
      verse_without_book();
    }
    join_and_verses();
    std::stable_sort(refs_.begin(), refs_.end(),
                     [](const ParsedReference& a, const ParsedReference& b) { return a.start < b.start; });
    if (std::any_of(refs_.begin(), refs_.end(), [](const auto& r) { return r.isRelative == true; }))
      complete_relative();
    carry_book();
    carry_chapter();
    return FoundReferences{std::move(n_), std::move(refs_)};
  }

  bool context_used() const { return context_used_; }

 private:
  enum class Bounds { AtLeastOne, ChapterAndVerseRange };

  // Whether the text may hold `word` (lower case) as a pattern written with
  // (?i) reads it. In ASCII text that is ASCII case; elsewhere a letter
  // outside ASCII may fold onto one inside it, so the answer is yes.
  bool may_say(std::string_view word) const { return !ascii_ || lowered_.find(word) != std::string::npos; }

  std::optional<BookMatch> lookup(std::string_view book) const { return lookup_book_alias(book, prefix_); }

  std::string_view after(size_t end) const { return std::string_view(n_).substr(end); }
  std::string_view slice(size_t start, size_t end) const {
    return std::string_view(n_).substr(start, end - start);
  }

  bool overlaps_claimed(size_t s, size_t e) const {
    for (const auto& [cs, ce] : claimed_)
      if (!(ce <= s || e <= cs)) return true;
    return false;
  }

  // Whether some word that begins with a "v" (as the said-apart family's
  // verse words do) starts outside every claim; its matches overlap a claim
  // when none does. Text beyond ASCII is not looked at: yes.
  bool verse_word_start_unclaimed() const {
    if (!ascii_) return true;
    auto word = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (size_t p = lowered_.find('v'); p != std::string::npos; p = lowered_.find('v', p + 1))
      if ((p == 0 || !word(n_[p - 1])) && !overlaps_claimed(p, p + 1)) return true;
    return false;
  }

  // Whether some place a whole book name can stand (followed by no letter
  // or digit) lies outside every claim. A match of a family whose pattern
  // holds such a name overlaps the claim over it when none does, and is
  // turned down. Text beyond ASCII is not looked at: yes.
  bool book_word_unclaimed() {
    if (!ascii_) return true;
    const auto& words = book_words();
    return std::any_of(words.begin(), words.end(), [&](size_t p) { return !overlaps_claimed(p, p + 1); });
  }

  // Every place a whole book name can stand, in ASCII text.
  const std::vector<size_t>& book_words() {
    if (!book_words_found_) {
      book_words_found_ = true;
      book_words_ = book_word_starts(n_);
    }
    return book_words_;
  }

  const std::vector<size_t>* lead_in_or_book_words() {
    if (!ascii_) return nullptr;
    if (!lead_ins_found_) {
      lead_ins_found_ = true;
      lead_ins_ = lead_in_starts(n_, book_words());
    }
    return &lead_ins_;
  }

  // Where a family that starts with a book name, or with a lead-in before
  // one, has its last possible match start: at the last book word.
  size_t book_matches_before() {
    if (!ascii_) return SIZE_MAX;
    return book_words().empty() ? 0 : book_words().back() + 1;
  }

  // Where the families led by a verse word or "chapter" can match, in
  // ASCII text.
  const WordHeads& heads() {
    if (!heads_found_) {
      heads_found_ = true;
      heads_ = word_heads(lowered_);
    }
    return heads_;
  }
  const std::vector<size_t>& verse_starts() { return heads().verse; }

  // The claim rule: an earlier family always wins over a later one.
  // `from_context`: the reference was made from the context's book or
  // chapter, so the answer holds for this context only.
  bool claim(ParsedReference r, bool chapter_guessed, bool from_context = false) {
    if (overlaps_claimed(r.start, r.end)) return false;
    if (from_context) context_used_ = true;
    r.confidence = finite_confidence(r.confidence);
    claimed_.emplace_back(r.start, r.end);
    if (chapter_guessed) chapter_guess_.push_back(r.start);
    refs_.push_back(std::move(r));
    return true;
  }

  ParsedReference from_match(const Captures& caps, const BookMatch& bm, double exact, double fuzzy) const {
    ParsedReference r;
    r.book = bm.book;
    r.isFuzzyMatch = bm.fuzzy;
    r.matchedInput = bm.matched_input;
    r.confidence = bm.fuzzy ? fuzzy : exact;
    r.start = caps.start();
    r.end = caps.end();
    r.raw = std::string(caps.whole());
    return r;
  }

  void verse_list_of_book() {
    MatchIterator it(*VERSES_OF_BOOK_PATTERN, n_);
    if (ascii_) it.starts_only_at(&verse_starts());
    while (auto caps = it.next()) {
      size_t s = caps->start(), e = caps->end();
      std::string_view rest = after(e);
      if (COLON_DIGIT_START_PATTERN->is_match(rest)) continue;
      std::vector<int64_t> nums;
      bool bad = false;
      for (auto t : verse_list_tokens(caps->text_or_empty("verses"))) {
        int64_t v = parse_number_word(t);
        if (v < 1) bad = true;
        nums.push_back(v);
      }
      if (nums.empty() || bad) continue;
      bool has_chapter = caps->has("chapter"), has_only = caps->has("only");
      int64_t chapter_before = 0;
      size_t start = s, end = e;
      if (!has_chapter && !has_only) {
        size_t prev_end = 0;
        for (const auto& [cs, ce] : claimed_)
          if (ce <= s) prev_end = std::max(prev_end, ce);
        std::string_view before = slice(prev_end, s);
        if (auto m = CHAPTER_NUMBER_AT_END_PATTERN->find(before)) {
          int64_t c = parse_number_word(m->text_or_empty("ch"));
          if (c >= 1) {
            chapter_before = c;
            start = prev_end + m->start();
          }
        } else if (CHAPTER_AT_END_WITH_BOOK_PATTERN->is_match(before)) {
          continue;  // a book-and-number family owns this one
        }
      }
      int64_t chapter = chapter_before;
      if (has_chapter) {
        int64_t c = parse_number_word(caps->text_or_empty("chapter"));
        if (c >= 1) chapter = c;
      }
      if (has_only && is_non_book_of_phrase(rest)) continue;

      ParsedReference r;
      bool guessed = false;
      bool from_context = false;
      r.confidence = 0.9;
      if (has_only) {
        int64_t number = parse_number_word(caps->text_or_empty("only"));
        if (auto pb = PREPOSITION_BOOK_PATTERN->find(rest)) {
          auto bm = lookup(pb->text_or_empty("book"));
          if (!bm) continue;
          r.book = bm->book;
          r.chapter = (bm->single_chapter && number < 2) ? 1 : number;
          r.isFuzzyMatch = bm->fuzzy;
          r.matchedInput = bm->matched_input;
          r.confidence = bm->fuzzy ? 0.75 : 0.9;
          end = e + pb->group("book")->end;
        } else {
          if (DANGLING_PREPOSITION_PATTERN->is_match(rest) || OF_THE_NTH_CHAPTER_PATTERN->is_match(rest) ||
              find_book_after(rest).kind != BookAfter::Kind::None || !ctx_.book)
            continue;
          r.book = *ctx_.book;
          r.chapter = number;
          r.isFuzzyMatch = false;
          r.book_missing = true;
          from_context = true;
        }
      } else {
        std::string_view book_text = caps->text_or_empty("book");
        if (is_risky_alias(book_text)) continue;
        if (!has_chapter && equal_ignoring_ascii_case(caps->text_or_empty("prep"), "in") &&
            is_roman_or_hebrew(book_text))
          continue;
        auto bm = lookup(book_text);
        if (!bm) continue;
        if (chapter >= 1) {
          r.chapter = (bm->single_chapter && chapter < 2) ? 1 : chapter;
        } else if (bm->single_chapter) {
          r.chapter = 1;
        } else if (ctx_.book) {
          // Whether this one is kept at all turns on the context's book.
          context_used_ = true;
          if (!equal_ignoring_ascii_case(*ctx_.book, bm->book)) continue;
          r.chapter = ctx_.chapter;
          guessed = true;
        } else {
          continue;
        }
        r.book = bm->book;
        r.isFuzzyMatch = bm->fuzzy;
        r.matchedInput = bm->matched_input;
        r.confidence = bm->fuzzy ? 0.75 : 0.9;
      }
      r.verseStart = nums.front();
      if (nums.size() > 1 && nums.front() < nums.back()) r.verseEnd = nums.back();
      r.start = start;
      r.end = end;
      r.raw = std::string(slice(start, end));
      r.verse_list = true;
      claim(std::move(r), guessed, from_context);
    }
  }

  // `starts`, when given, holds every place a match can start.
  void chapter_and_verse(const ScripturePattern& pattern, double exact, double fuzzy, Bounds bounds,
                         bool digits_only, size_t from, size_t before = SIZE_MAX,
                         const std::vector<size_t>* starts = nullptr) {
    auto number = [&](std::string_view t) { return digits_only ? leading_integer(t) : parse_number_word(t); };
    MatchIterator it(pattern, n_);
    it.skip_to(from);
    it.end_before(std::min(before, book_matches_before()));
    if (starts) it.starts_only_at(starts);
    // Such a match is claimed whole or not at all: one over a claim needs
    // no groups. A pair of chapters ("Ps 23, 24") is claimed part by part,
    // and needs the comma between them.
    it.passes_over(&claimed_, bounds == Bounds::AtLeastOne ? '\0' : ',');
    while (auto caps = it.next()) {
      auto bm = lookup(caps->text_or_empty("book"));
      if (!bm) continue;
      int64_t chapter = number(caps->text_or_empty("chapter"));
      int64_t verse = number(caps->text_or_empty("verse"));
      if (bounds == Bounds::AtLeastOne && (chapter < 1 || verse < 1)) continue;
      if (bounds == Bounds::ChapterAndVerseRange &&
          (chapter < 1 || chapter > 150 || verse < 1 || verse > 176))
        continue;
      if (bounds == Bounds::ChapterAndVerseRange && !caps->has("verseEnd") &&
          chapter_pair(*caps, *bm, chapter, verse, exact, fuzzy))
        continue;
      ParsedReference r = from_match(*caps, *bm, exact, fuzzy);
      r.chapter = chapter;
      r.verseStart = verse;
      if (auto ve = caps->get("verseEnd")) r.verseEnd = number(*ve);
      if (chapter > 1 && bm->single_chapter) r.invalidChapter = true;
      if (auto b = caps->group("book"), c = caps->group("chapter"); b && c && b->end < c->start)
        for (const auto& w : clean_words(slice(b->end, c->start)))
          if (!is_one_of(w, {"chapter", "number", "is", "says", "say", "in"})) r.book_apart = true;
      claim(std::move(r), false);
    }
  }

  // "Ps 23, 24" and "Psalms 42, 43": two numbers split by a comma name two
  // chapters when the second is the next chapter or no verse of the first.
  bool chapter_pair(const Captures& caps, const BookMatch& bm, int64_t first, int64_t second, double exact,
                    double fuzzy) {
    if (bm.single_chapter) return false;
    auto c = caps.group("chapter");
    auto v = caps.group("verse");
    if (!c || !v || slice(c->end, v->start).find(',') == std::string_view::npos) return false;
    const auto verses = chapter_verse_count(bm.number, first);
    const auto chapters = book_chapter_count(bm.number);
    if (!verses || !chapters || second > *chapters) return false;
    if (second != first + 1 && second <= *verses) return false;
    std::vector<std::tuple<size_t, size_t, int64_t>> parts = {{caps.start(), c->end, first}, {v->start, v->end, second}};
    // "Psalms 1, 2 and 3": the list goes on while the chapters do.
    for (size_t at = v->end;;) {
      auto m = CHAPTER_LIST_NEXT_PATTERN->find(after(at));
      if (!m) break;
      auto g = m->group("n");
      const int64_t next = parse_number_word(m->text_or_empty("n"));
      const std::string_view rest = after(at + g->end);
      if (next <= std::get<2>(parts.back()) || next > *chapters || COLON_DIGIT_START_PATTERN->is_match(rest) ||
          counts_something(rest))
        break;
      parts.emplace_back(at + g->start, at + g->end, next);
      at += g->end;
    }
    for (auto [start, end, chapter] : parts) {
      ParsedReference r;
      r.book = bm.book;
      r.isFuzzyMatch = bm.fuzzy;
      r.matchedInput = bm.matched_input;
      r.confidence = bm.fuzzy ? fuzzy : exact;
      r.chapter = chapter;
      r.verseStart = 1;
      r.chapter_only = true;
      r.start = start;
      r.end = end;
      r.raw = std::string(slice(start, end));
      if (start != caps.start()) r.raw = bm.book + " " + r.raw;
      claim(std::move(r), false);
    }
    return true;
  }

  // "Isaiah 40:28-31, 41:10": a chapter and verse after a comma, with no
  // book of its own, is in the book before it.
  void same_book_after_comma(size_t i) {
    const ParsedReference r = refs_[i];
    if (r.book_missing || r.isRelative == true || r.chapter_only) return;
    auto m = CHAPTER_VERSE_AFTER_COMMA_PATTERN->find(after(r.end));
    if (!m || overlaps_claimed(r.end + m->start(), r.end + m->end())) return;
    auto bm = lookup_book_alias(r.book, false);
    const int64_t chapter = leading_integer(m->text_or_empty("c")), verse = leading_integer(m->text_or_empty("v"));
    if (!bm || chapter < 1 || verse < 1) return;
    ParsedReference v = r;
    v.chapter = chapter;
    v.verseStart = verse;
    v.verseEnd.reset();
    if (auto e = m->get("e")) v.verseEnd = leading_integer(*e);
    v.start = r.end + m->group("c")->start;
    v.end = r.end + m->end();
    v.raw = r.book + " " + std::string(slice(v.start, v.end));
    v.invalidChapter.reset();
    claimed_.emplace_back(v.start, v.end);
    refs_.push_back(std::move(v));
  }

  // "Proverbs 3 5 and 6": the verse said with "and" after a single verse is
  // the range's end when it is the next verse, and a verse of its own when it
  // is a later one ("John 3 16 and 18"). A number that a chapter, a verse, a
  // unit or a book follows is something else.
  void join_and_verses() {
    const size_t count = refs_.size();
    for (size_t i = 0; i < count; ++i) {
      same_book_after_comma(i);
      ParsedReference& r = refs_[i];
      if (r.verseEnd || r.chapter_only || r.verse_list || r.which_verses || r.book_missing || r.run_together ||
          r.isRelative == true || r.verseStart < 1)
        continue;
      auto m = AND_VERSE_AFTER_PATTERN->find(after(r.end));
      if (!m) continue;
      auto g = m->group("n");
      const size_t n_start = r.end + g->start, n_end = r.end + g->end;
      if (overlaps_claimed(n_start, n_end)) continue;
      const std::string_view rest = after(n_end);
      if (COLON_DIGIT_START_PATTERN->is_match(rest) || counts_something(rest)) continue;
      const int64_t n = parse_number_word(m->text_or_empty("n"));
      auto bm = lookup_book_alias(r.book, false);
      if (!bm) continue;
      // "Romans 10 9 and 10 13": a chapter and verse of the same book.
      if (auto pair = NUMBER_AFTER_BOOK_PATTERN->find(rest)) {
        const int64_t verse = parse_number_word(pair->text_or_empty("n"));
        const size_t pair_end = n_end + pair->end();
        auto verses = chapter_verse_count(bm->number, n);
        if (verse < 1 || !verses || verse > *verses || COLON_DIGIT_START_PATTERN->is_match(after(pair_end)) ||
            overlaps_claimed(n_start, pair_end))
          continue;
        claimed_.emplace_back(n_start, pair_end);
        ParsedReference v = r;
        v.chapter = n;
        v.verseStart = verse;
        v.start = n_start;
        v.end = pair_end;
        v.raw = r.book + " " + std::string(slice(n_start, pair_end));
        refs_.push_back(std::move(v));
        continue;
      }
      if (n <= r.verseStart) continue;
      auto verses = chapter_verse_count(bm->number, r.chapter);
      if (!verses || n > *verses) continue;
      claimed_.emplace_back(n_start, n_end);
      if (n == r.verseStart + 1) {
        r.verseEnd = n;
        r.end = n_end;
        r.raw = std::string(slice(r.start, r.end));
      } else {
        ParsedReference v = r;
        v.verseStart = n;
        v.start = r.end + m->start();
        v.end = n_end;
        v.raw = r.book + " " + std::to_string(r.chapter) + " " + std::string(slice(n_start, n_end));
        refs_.push_back(std::move(v));
      }
    }
  }

  void which_verses(const ScripturePattern& pattern, bool of_book, size_t from,
                    const std::vector<size_t>* starts = nullptr) {
    MatchIterator it(pattern, n_);
    it.skip_to(from);
    if (starts) it.starts_only_at(starts);
    it.passes_over(&claimed_);  // claimed whole or not at all
    while (auto caps = it.next()) {
      auto bm = lookup(caps->text_or_empty("book"));
      if (!bm) continue;
      int64_t chapter = 1;
      if (caps->has("chapter")) {
        if (bm->single_chapter) continue;
        chapter = parse_number_word(caps->text_or_empty("chapter"));
      } else if (!(of_book && bm->single_chapter)) {
        continue;
      }
      bool last = !equal_ignoring_ascii_case(caps->text_or_empty("which"), "first");
      int64_t count = caps->has("count") ? parse_number_word(caps->text_or_empty("count")) : 1;
      size_t which_start = caps->group("which")->start;
      if (ORDINAL_AT_END_PATTERN->is_match(slice(0, which_start))) continue;
      std::string_view rest = after(caps->end());
      if (BUT_ONE_PATTERN->is_match(rest)) continue;
      if (!of_book && !caps->has("count") && PRONOUN_FOLLOWS_PATTERN->is_match(rest)) continue;
      if (bm->number < 1 || bm->number > 66 || count < 1 || count > 176) continue;
      auto verses = chapter_verse_count(bm->number, chapter);
      if (!verses) continue;
      int64_t k = std::min(count, *verses);
      ParsedReference r = from_match(*caps, *bm, 0.9, 0.7);
      r.chapter = chapter;
      r.verseStart = last ? *verses - k + 1 : 1;
      int64_t verse_end = last ? *verses : k;
      if (verse_end > r.verseStart) r.verseEnd = verse_end;
      r.which_verses = true;
      claim(std::move(r), false);
    }
  }

  // A word of the text between two byte offsets, for the said-apart family.
  struct Between {
    size_t words = 0;
    bool clear = true;  // no number, chapter or verse word, no sentence end
  };
  Between words_between(size_t from, size_t to) const {
    Between b;
    if (to < from) return {0, false};
    std::string_view gap = slice(from, to);
    if (gap.find_first_of(".!?") != std::string_view::npos) {
      // A full stop only inside an abbreviation-like token breaks nothing;
      // any other sentence end does.
      for (size_t i = 0; i < gap.size(); ++i)
        if (gap[i] == '!' || gap[i] == '?' || (gap[i] == '.' && (i + 1 >= gap.size() || gap[i + 1] == ' ')))
          b.clear = false;
    }
    for (auto piece : split_unicode_space(gap)) {
      const std::string w = clean_word(piece);
      if (w.empty()) continue;
      ++b.words;
      if (w == "chapter" || w == "verse" || parse_number_word(w) > 0 || w.find_first_of("0123456789") != w.npos)
        b.clear = false;
    }
    return b;
  }

  // "John, in his first letter, chapter 4": the numbered book of that name.
  static std::optional<BookMatch> numbered_letter(std::string_view between, const BookMatch& book) {
    static constexpr std::pair<std::string_view, char> ORDINALS[] = {
        {"first", '1'}, {"second", '2'}, {"third", '3'}, {"1st", '1'}, {"2nd", '2'}, {"3rd", '3'}};
    auto words = clean_words(between);
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i + 1] != "letter" && words[i + 1] != "epistle") continue;
      for (const auto& [word, digit] : ORDINALS)
        if (words[i] == word)
          if (auto numbered = lookup_book_alias(std::string(1, digit) + " " + ascii_lower(book.book), false))
            return numbered;
    }
    return std::nullopt;
  }

  // A chapter and its verse said with other words between them ("Isaiah,
  // chapter 26, and look at verse 3", "Luke chapter 19, starting at verse 1",
  // "our series in Nehemiah goes on, so find chapter 8 with me, verse 10",
  // "Psalm 19, and let's take verse 14"). The book is the nearest one named
  // before the chapter in the same sentence; nothing else that counts may
  // stand between the three parts.
  void chapter_and_verse_said_apart() {
    constexpr size_t MAX_WORDS = 10;
    const auto verse_word = std::search(n_.begin(), n_.end(), std::begin("verse"), std::end("verse") - 1,
                                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    if (verse_word == n_.end() || !verse_word_start_unclaimed()) return;
    // The verses no family took; most texts have none, and then the books
    // are never looked for.
    std::vector<Captures> verses;
    {
      MatchIterator it(*VERSE_SAID_APART_PATTERN, n_);
      if (ascii_) it.starts_only_at(&verse_starts());
      it.passes_over(&claimed_);
      while (auto caps = it.next())
        if (!overlaps_claimed(caps->start(), caps->end())) verses.push_back(std::move(*caps));
    }
    if (verses.empty()) return;
    struct Mention {
      size_t start, end;
      BookMatch book;
    };
    std::vector<Mention> books;
    {
      const std::string_view before_verse = std::string_view(n_).substr(0, verses.back().start());
      MatchIterator it(*BOOK_WORD_PATTERN, before_verse);
      it.skip_to(book_at_);
      std::vector<size_t> starts;
      if (ascii_) {
        starts = book_word_starts(before_verse);
        it.starts_only_at(&starts);
      }
      while (auto caps = it.next()) {
        std::string_view heard = caps->text_or_empty("book");
        if (heard.size() < 3 || is_risky_alias(heard) || is_language_word(heard)) continue;
        if (auto bm = lookup(heard)) books.push_back({caps->start(), caps->end(), *bm});
      }
    }
    if (books.empty()) return;
    auto chapters = find_chapter_phrases(n_, {});
    for (const auto& verse_caps : verses) {
      const Captures* caps = &verse_caps;
      if (overlaps_claimed(caps->start(), caps->end())) continue;
      const int64_t verse = parse_number_word(caps->text_or_empty("verse"));
      if (verse < 1 || verse > 176) continue;
      // The chapter: "chapter N", or a book followed by its number.
      std::optional<std::pair<size_t, int64_t>> chapter;  // start, number
      size_t chapter_end = 0;
      for (const auto& c : chapters)
        if (c.end <= caps->start() && c.end > chapter_end) {
          chapter = std::pair{c.start, c.number};
          chapter_end = c.end;
        }
      const Mention* book = nullptr;
      for (const auto& b : books) {
        if (b.end > caps->start()) break;
        auto m = NUMBER_AFTER_BOOK_PATTERN->find(after(b.end));
        if (!m || b.end + m->end() > caps->start()) continue;
        const size_t end = b.end + m->end();
        if (end > chapter_end) {
          chapter = std::pair{b.start, parse_number_word(m->text_or_empty("n"))};
          chapter_end = end;
          book = &b;
        }
      }
      if (!chapter || chapter->second < 1) continue;
      Between tail = words_between(chapter_end, caps->start());
      if (!tail.clear || tail.words > MAX_WORDS) continue;
      bool book_apart = false;
      if (!book) {
        for (const auto& b : books)
          if (b.end <= chapter->first) book = &b;
        if (!book) continue;
        Between head = words_between(book->end, chapter->first);
        if (!head.clear || head.words > MAX_WORDS) continue;
        book_apart = head.words > 0;
      }
      BookMatch named = book->book;
      if (auto letter = numbered_letter(slice(book->end, chapter->first), named)) named = *letter;
      if (named.single_chapter || overlaps_claimed(book->start, caps->end())) continue;
      ParsedReference r;
      r.book = named.book;
      r.isFuzzyMatch = book->book.fuzzy;
      r.matchedInput = book->book.matched_input;
      r.confidence = book->book.fuzzy ? 0.7 : 0.85;
      r.chapter = chapter->second;
      r.verseStart = verse;
      if (auto ve = caps->get("verseEnd")) r.verseEnd = parse_number_word(*ve);
      r.start = book->start;
      r.end = caps->end();
      r.raw = std::string(slice(r.start, r.end));
      r.book_apart = book_apart;
      claim(std::move(r), false);
    }
  }

  void book_and_verse_word() {
    MatchIterator it(*BOOK_VERSE_PATTERN, n_);
    it.skip_to(lead_in_at_);
    if (const auto* starts = lead_in_or_book_words()) it.starts_only_at(starts);
    it.end_before(std::min(verse_word_before_, book_matches_before()));
    it.passes_over(&claimed_);  // claimed whole or not at all
    while (auto caps = it.next()) {
      auto bm = lookup(caps->text_or_empty("book"));
      if (!bm) continue;
      int64_t verse = parse_number_word(caps->text_or_empty("verse"));
      if (verse < 1) continue;
      ParsedReference r = from_match(*caps, *bm, 0.9, 0.7);
      r.chapter = 1;
      const bool from_context = ctx_.book && !bm->single_chapter;
      const bool context_chapter = from_context && equal_ignoring_ascii_case(*ctx_.book, bm->book);
      if (context_chapter) r.chapter = ctx_.chapter;
      r.verseStart = verse;
      if (auto ve = caps->get("verseEnd")) r.verseEnd = parse_number_word(*ve);
      const size_t start = r.start;
      if (claim(std::move(r), !bm->single_chapter, from_context) && !bm->single_chapter && !context_chapter)
        unnamed_chapter_.push_back(start);
    }
  }

  // "Ezekiel 1st" is how a recogniser writes "seek ye first" once it has
  // the book names in mind; no one cites a chapter as "Ezekiel first" (the
  // word form is no reference either). An ordinal stays a chapter after the
  // word "chapter" ("chapter 8th"), before it ("the 8th chapter") and for
  // the Psalms ("Psalm 23rd").
  bool ordinal_not_a_chapter(const Captures& caps, const BookMatch& bm) const {
    std::string_view rest = after(caps.end());
    if (rest.size() < 2) return false;
    const std::string suffix = base::ascii_lower(rest.substr(0, 2));
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return false;
    if (rest.size() > 2 && std::isalnum(static_cast<unsigned char>(rest[2]))) return false;
    if (bm.number == 19 || bm.single_chapter) return false;
    if (base::contains_ignoring_ascii_case(caps.whole(), "chapter")) return false;
    std::string_view next = rest.substr(2);
    while (!next.empty() && (next.front() == ' ' || next.front() == ',')) next.remove_prefix(1);
    return !base::equal_ignoring_ascii_case(next.substr(0, 7), "chapter");
  }

  void book_and_number() {
    MatchIterator it(*BOOK_CHAPTER_ONLY_PATTERN, n_);
    it.skip_to(lead_in_at_);
    if (const auto* starts = lead_in_or_book_words()) it.starts_only_at(starts);
    it.end_before(book_matches_before());
    it.passes_over(&claimed_);  // claimed with the range's end after it, or not at all
    while (auto caps = it.next()) {
      auto bm = lookup(caps->text_or_empty("book"));
      if (!bm) continue;
      int64_t number = parse_number_word(caps->text_or_empty("num"));
      if (number < 1) continue;
      if (counts_something(after(caps->end()))) continue;
      if (ordinal_not_a_chapter(*caps, *bm)) continue;
      ParsedReference r = from_match(*caps, *bm, 0, 0);
      double base = bm->single_chapter ? 0.9 : 0.92;
      r.confidence = bm->fuzzy ? base - 0.15 : base;
      r.chapter = bm->single_chapter ? 1 : number;
      r.verseStart = bm->single_chapter ? number : 1;
      bool run_together = !bm->single_chapter && bm->number != 19 && number >= 101 && number <= 150;
      if (run_together) {
        if (auto m = RANGE_END_START_PATTERN->find(after(caps->end()))) {
          int64_t e = parse_number_word(m->text_or_empty("verseEnd"));
          int64_t span = e - (number - 100);
          if (span >= 1 && span <= 175) {
            r.verseEnd = e;
            r.end = caps->end() + m->group("verseEnd")->end;
            r.raw = std::string(slice(r.start, r.end));
          }
        }
      }
      if (!bm->single_chapter) {
        r.run_together = run_together;
        r.chapter_only = !run_together;
      }
      claim(std::move(r), false);
    }
  }

  void chapter_and_verse_without_book() {
    MatchIterator it(*CHAPTER_VERSE_PATTERN, n_);
    it.end_before(verse_word_before_);
    if (ascii_) it.starts_only_at(&heads().chapter);
    it.passes_over(&claimed_);  // claimed whole or not at all
    while (auto caps = it.next()) {
      int64_t chapter = parse_number_word(caps->text_or_empty("chapter"));
      int64_t verse = parse_number_word(caps->text_or_empty("verse"));
      if (chapter < 1 || verse < 1) continue;
      ParsedReference r;
      r.book = *ctx_.book;
      r.chapter = chapter;
      r.verseStart = verse;
      if (auto ve = caps->get("verseEnd")) r.verseEnd = parse_number_word(*ve);
      r.confidence = 0.9;
      r.start = caps->start();
      r.end = caps->end();
      r.raw = std::string(caps->whole());
      r.book_missing = true;
      claim(std::move(r), false, true);
    }
  }

  void verse_without_book() {
    MatchIterator it(*VERSE_ONLY_PATTERN, n_);
    it.end_before(verse_word_before_);
    if (ascii_) it.starts_only_at(&heads().verse_or_from);
    it.passes_over(&claimed_);  // claimed with the chapter before it, or not at all
    while (auto caps = it.next()) {
      int64_t verse = parse_number_word(caps->text_or_empty("verse"));
      if (verse < 1) continue;
      std::string_view rest = after(caps->end());
      if (DANGLING_PREPOSITION_PATTERN->is_match(rest) || OF_THE_NTH_CHAPTER_PATTERN->is_match(rest) ||
          find_book_after(rest).kind != BookAfter::Kind::None)
        continue;  // a verse of another book or chapter is the verse-list family's
      ParsedReference r;
      r.book = *ctx_.book;
      r.chapter = ctx_.chapter;
      r.verseStart = verse;
      if (auto ve = caps->get("verseEnd")) r.verseEnd = parse_number_word(*ve);
      r.confidence = 0.9;
      r.start = caps->start();
      r.end = caps->end();
      r.raw = std::string(caps->whole());
      r.isRelative = true;
      if (auto bare = BARE_NUMBER_UTTERANCE_PATTERN->find(slice(0, caps->start()))) {
        int64_t c = parse_number_word(bare->text_or_empty("n"));
        size_t n_start = bare->group("n")->start;
        bool earlier = std::any_of(refs_.begin(), refs_.end(), [&](const auto& k) { return k.start < n_start; });
        if (c >= 1 && c <= 150 && c != ctx_.chapter && !earlier) {
          r.chapter = c;
          r.start = n_start;
          r.raw = std::string(slice(r.start, r.end));
          r.isRelative.reset();
        }
      }
      claim(std::move(r), false, true);
    }
  }

  struct Anchor {
    int64_t chapter;
    size_t start, end;
    bool is_reference;
    bool non_book_of_phrase;
  };

  // Words between the last sentence mark before `pos` and `pos` are all
  // discourse words.
  bool only_filler_before(size_t pos) const {
    size_t seg = 0;
    for (size_t i = pos; i > 0; --i)
      if (std::string_view(".?!;:").find(n_[i - 1]) != std::string_view::npos) {
        seg = i;
        break;
      }
    for (auto w : split_unicode_space(slice(seg, pos)))
      if (!is_filler_word(w)) return false;
    return true;
  }

  void complete_relative() {
    auto phrases = find_chapter_phrases(n_, refs_);
    std::vector<Anchor> anchors;
    for (const auto& p : phrases) anchors.push_back({p.number, p.start, p.end, false, false});
    for (const auto& r : refs_)
      if (r.book_missing) anchors.push_back({r.chapter, r.start, r.end, true, r.non_book_of_phrase});
    std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.end < b.end; });
    std::vector<std::pair<size_t, size_t>> heard;
    for (const auto& r : refs_)
      if (r.isRelative != true && !r.book_missing) heard.emplace_back(r.start, r.end);
    size_t min_heard_end = SIZE_MAX;
    for (const auto& [s, e] : heard) min_heard_end = std::min(min_heard_end, e);

    for (auto& r : refs_) {
      if (r.isRelative != true) continue;
      bool done = false;
      for (const auto& p : phrases) {
        if (p.start < r.end) continue;
        std::string between = ascii_lower(trim_unicode_space(slice(r.end, p.start)));
        if (between != "from" && between != "of" && between != "in") continue;
        r.chapter = p.number;
        r.raw = std::string(slice(r.start, p.end));
        r.end = p.end;
        r.isRelative.reset();
        r.book_missing = true;
        r.non_book_of_phrase = is_non_book_of_phrase(after(p.end));
        done = true;
        break;
      }
      if (done) continue;
      const Anchor* a = nullptr;
      for (const auto& cand : anchors)
        if (cand.end <= r.start) a = &cand;
      if (!a) continue;
      bool heard_between = std::any_of(heard.begin(), heard.end(), [&](const auto& h) {
        return h.first >= a->end && h.second <= r.start;
      });
      if (heard_between) continue;
      if (!heard.empty() && !a->is_reference && a->start >= min_heard_end &&
          ends_with_ignoring_ascii_case(slice(a->start, std::min(a->start + 7, n_.size())), "chapter")) {
        bool closes = a->end == n_.size() ||
                      std::string_view(".!?:;").find(n_[a->end]) != std::string_view::npos;
        if (closes && !only_filler_before(a->start)) continue;
      }
      r.chapter = a->chapter;
      r.raw = "chapter " + number_to_text(a->chapter) + " " + r.raw;
      r.isRelative.reset();
      r.book_missing = true;
      r.non_book_of_phrase = a->is_reference ? a->non_book_of_phrase : is_non_book_of_phrase(after(a->end));
    }
  }

  void carry_book() {
    std::optional<std::string> remembered;
    for (auto& r : refs_) {
      if (!r.book_missing && r.isRelative != true) remembered = r.book;
      else if (r.book_missing && remembered) r.book = *remembered;
    }
  }

  void carry_chapter() {
    for (size_t i = 0; i < refs_.size(); ++i) {
      if (std::find(chapter_guess_.begin(), chapter_guess_.end(), refs_[i].start) == chapter_guess_.end())
        continue;
      bool carried = false;
      for (size_t j = i; j-- > 0;) {
        const auto& earlier = refs_[j];
        if (earlier.isRelative == true || !equal_ignoring_ascii_case(earlier.book, refs_[i].book)) continue;
        refs_[i].chapter = earlier.run_together ? 1 : earlier.chapter;
        carried = true;
        break;
      }
      if (!carried &&
          std::find(unnamed_chapter_.begin(), unnamed_chapter_.end(), refs_[i].start) != unnamed_chapter_.end())
        refs_[i].chapter_unnamed = true;
    }
  }

  std::string n_;
  const ReferenceContext& ctx_;
  bool prefix_;
  bool ascii_ = false;
  std::string lowered_;  // the text in lower case, when it is ASCII
  size_t verse_word_before_ = SIZE_MAX;   // every verse-word family's match starts before it
  size_t colon_verse_before_ = SIZE_MAX;  // the colon form's, likewise
  bool verse_word_ = true;                // some verse-word family may match
  size_t book_at_ = 0;     // the first place a whole book name can stand (the size when none)
  size_t lead_in_at_ = 0;  // where a lead-in to it can begin at the earliest
  bool book_words_found_ = false;
  std::vector<size_t> book_words_;  // every place a book name can stand (ASCII text)
  bool heads_found_ = false;
  WordHeads heads_;
  bool lead_ins_found_ = false;
  std::vector<size_t> lead_ins_;  // every place a lead-in or a book name can begin (ASCII text)
  // Whether the answer turned on more than the presence of a context book:
  // a reference made from it, or one kept or dropped by comparing with it.
  bool context_used_ = false;
  std::vector<std::pair<size_t, size_t>> claimed_;
  std::vector<ParsedReference> refs_;
  std::vector<size_t> chapter_guess_;
  std::vector<size_t> unnamed_chapter_;  // a many-chapter book's verse with no chapter said or known
};

bool is_determiner(std::string_view w) {
  return is_one_of(w, {"a", "my", "an", "his", "her", "our", "the", "your", "this", "that", "same", "their"});
}

bool is_bible_word(std::string_view w) {
  return is_one_of(w, {"1st", "2nd", "3rd", "niv", "kjv", "esv", "nlt", "amp", "msg", "book", "text", "nkjv",
                       "nasb", "bible", "first", "third", "verse", "greek", "psalm", "bibles", "letter",
                       "gospel", "second", "hebrew", "epistle", "passage", "reading", "chapter", "version",
                       "prophet", "original", "prophecy", "scripture", "amplified", "scriptures",
                       "translation"});
}

}  // namespace

namespace {

// Live detection asks about one utterance several times over (its
// references, whether one names no book, what ends it, ...), often with the
// context moved on to the book the utterance itself named, or with none;
// the answer depends on nothing else, so the last few are kept per thread.
// An answer found with a context book that never turned on it holds for
// every context, with a book or without: the context only ever adds
// references of its own, which would have marked the answer as using it, or
// is compared with a book heard, which marks it too. An answer found with no
// context book holds for every context without one.
class FinderMemo {
 public:
  const std::shared_ptr<const FoundReferences>* find(std::string_view text, const ReferenceContext& context,
                                                     bool allow) const {
    const uint64_t generation = pronunciations_generation();
    for (size_t i = 0; i < used_; ++i) {
      const Entry& e = entries_[i];
      if (e.generation != generation) continue;
      const bool same_context = e.context_used
                                    ? e.context.book == context.book &&
                                          (!context.book || e.context.chapter == context.chapter)
                                    : e.context.book.has_value() || !context.book.has_value();
      if (e.allow == allow && same_context && e.text == text) return &e.found;
    }
    return nullptr;
  }
  void keep(std::string_view text, const ReferenceContext& context, bool allow, bool context_used,
            std::shared_ptr<const FoundReferences> found) {
    Entry& e = entries_[next_];
    e.generation = pronunciations_generation();
    e.text.assign(text);
    e.context = context;
    e.allow = allow;
    e.context_used = context_used;
    e.found = std::move(found);
    next_ = (next_ + 1) % entries_.size();
    used_ = std::max(used_, next_ == 0 ? entries_.size() : next_);
  }

 private:
  struct Entry {
    uint64_t generation = 0;
    std::string text;
    ReferenceContext context;
    bool allow = false;
    bool context_used = true;
    std::shared_ptr<const FoundReferences> found;
  };
  std::array<Entry, 8> entries_;
  size_t next_ = 0;
  size_t used_ = 0;
};

}  // namespace

std::shared_ptr<const FoundReferences> find_references(std::string_view text, const ReferenceContext& context,
                                                       bool allow_book_prefix) {
  thread_local FinderMemo memo;
  if (const auto* kept = memo.find(text, context, allow_book_prefix)) return *kept;
  Finder finder(normalize_spoken_numbers(text), context, allow_book_prefix);
  auto found = std::make_shared<const FoundReferences>(finder.run());
  memo.keep(text, context, allow_book_prefix, finder.context_used(), found);
  return found;
}

FoundReferences find_scripture_references(std::string_view text, const ReferenceContext& context,
                                          bool allow_book_prefix) {
  return *find_references(text, context, allow_book_prefix);
}

size_t verse_word_matches_before(std::string_view normalized) {
  const bool ascii = is_ascii_text(normalized);
  return verse_word_bound(ascii ? base::ascii_lower(normalized) : std::string(normalized), ascii);
}

std::optional<std::vector<size_t>> possible_match_starts(std::string_view normalized, MatchHeads heads) {
  if (!is_ascii_text(normalized)) return std::nullopt;
  if (heads == MatchHeads::BookWord) return book_word_starts(normalized);
  if (heads == MatchHeads::LeadInOrBookWord) return lead_in_starts(normalized, book_word_starts(normalized));
  if (heads == MatchHeads::ChapterPhrase) return chapter_phrase_starts(normalized);
  WordHeads found = word_heads(base::ascii_lower(normalized));
  switch (heads) {
    case MatchHeads::VerseWord:
      return std::move(found.verse);
    case MatchHeads::VerseWordOrFrom:
      return std::move(found.verse_or_from);
    case MatchHeads::Chapter:
    case MatchHeads::BookWord:
    case MatchHeads::LeadInOrBookWord:
    case MatchHeads::ChapterPhrase:
      break;
  }
  return std::move(found.chapter);
}

size_t colon_verse_matches_before(std::string_view normalized) {
  return colon_verse_bound(normalized, is_ascii_text(normalized));
}

bool may_find_which_verses(std::string_view text) {
  const std::string n = normalize_spoken_numbers(text);
  const bool ascii = is_ascii_text(n);
  return says_which_verses(n, ascii ? base::ascii_lower(n) : std::string(), ascii);
}

BookAfter find_book_after(std::string_view text_after) {
  auto m = PREPOSITION_BOOK_START_PATTERN->find(text_after);
  if (!m) return {};
  auto book = m->get("book");
  if (!book || is_risky_alias(*book) || is_language_word(*book) || !lookup_book_alias(*book, false))
    return {BookAfter::Kind::Other, {}};
  return {BookAfter::Kind::Named, std::string(*book)};
}

bool is_non_book_of_phrase(std::string_view text) {
  std::vector<std::string> words;
  for (auto piece : split_unicode_space(text)) words.push_back(clean_word(piece));
  if (words.size() < 2 || (words[0] != "of" && words[0] != "in")) return false;
  size_t i = 1;
  while (i < words.size() && is_determiner(words[i])) ++i;
  if (i == words.size()) return false;
  const std::string& w = words[i];
  std::string_view next = i + 1 < words.size() ? std::string_view(words[i + 1]) : std::string_view();
  if (is_bible_word(w)) return false;
  if (w == "new" && is_one_of(next, {"king", "living", "century", "revised", "english", "american",
                                     "testament", "international"}))
    return false;
  if (w == "king" && next == "james") return false;
  if (w == "message" && words[i - 1] == "the") return false;
  if (parse_number_word(w) > 0) return false;
  return !lookup_book_alias(w, false).has_value();
}

std::vector<ChapterPhrase> find_chapter_phrases(std::string_view text,
                                                const std::vector<ParsedReference>& references) {
  std::vector<ChapterPhrase> out;
  // Most text says no "chapter", and then its automaton need not walk it.
  const std::optional<std::vector<size_t>> starts = chapter_phrase_starts(text);
  if (starts && starts->empty()) return out;
  MatchIterator it(*CHAPTER_NAVIGATION, text);
  if (starts) it.starts_only_at(&*starts);
  while (auto caps = it.next()) {
    size_t s = caps->start(), e = caps->end();
    bool inside = std::any_of(references.begin(), references.end(), [&](const ParsedReference& r) {
      return r.isRelative != true && s < r.end && r.start < e;
    });
    if (inside) continue;
    int64_t number = parse_number_word(caps->text_or_empty(1));
    if (number > 0) out.push_back({number, s, e});
  }
  return out;
}

}  // namespace vantora::scripture
