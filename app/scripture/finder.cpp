#include "app/scripture/finder.h"

#include <algorithm>
#include <array>
#include <cmath>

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

class Finder {
 public:
  Finder(std::string normalized, const ReferenceContext& context, bool allow_prefix)
      : n_(std::move(normalized)), ctx_(context), prefix_(allow_prefix) {}

  FoundReferences run() {
    verse_list_of_book();
    chapter_and_verse(*BOOK_CHAPTER_VERSE_WORD_PATTERN, 0.95, 0.75, Bounds::AtLeastOne, false);
    chapter_and_verse(*BOOK_WORDS_CHAPTER_VERSE_PATTERN, 0.85, 0.7, Bounds::AtLeastOne, false);
    chapter_and_verse(*BOOK_CHAPTER_COLON_VERSE_PATTERN, 0.95, 0.75, Bounds::AtLeastOne, true);
    chapter_and_verse(*BOOK_CHAPTER_VERSE_PATTERN, 0.85, 0.65, Bounds::ChapterAndVerseRange, false);
    chapter_and_verse(*AND_FORM_PATTERN, 0.85, 0.65, Bounds::ChapterAndVerseRange, false);
    which_verses(*WHICH_VERSES_OF_BOOK_PATTERN, true);
    which_verses(*BOOK_CHAPTER_WHICH_VERSES_PATTERN, false);
    book_and_verse_word();
    book_and_number();
    if (ctx_.book) {
      chapter_and_verse_without_book();
      verse_without_book();
    }
    std::stable_sort(refs_.begin(), refs_.end(),
                     [](const ParsedReference& a, const ParsedReference& b) { return a.start < b.start; });
    if (std::any_of(refs_.begin(), refs_.end(), [](const auto& r) { return r.isRelative == true; }))
      complete_relative();
    carry_book();
    carry_chapter();
    return FoundReferences{std::move(n_), std::move(refs_)};
  }

 private:
  enum class Bounds { AtLeastOne, ChapterAndVerseRange };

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

  // The claim rule: an earlier family always wins over a later one.
  bool claim(ParsedReference r, bool chapter_guessed) {
    if (overlaps_claimed(r.start, r.end)) return false;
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
        } else if (ctx_.book && equal_ignoring_ascii_case(*ctx_.book, bm->book)) {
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
      claim(std::move(r), guessed);
    }
  }

  void chapter_and_verse(const ScripturePattern& pattern, double exact, double fuzzy, Bounds bounds,
                         bool digits_only) {
    auto number = [&](std::string_view t) { return digits_only ? leading_integer(t) : parse_number_word(t); };
    MatchIterator it(pattern, n_);
    while (auto caps = it.next()) {
      auto bm = lookup(caps->text_or_empty("book"));
      if (!bm) continue;
      int64_t chapter = number(caps->text_or_empty("chapter"));
      int64_t verse = number(caps->text_or_empty("verse"));
      if (bounds == Bounds::AtLeastOne && (chapter < 1 || verse < 1)) continue;
      if (bounds == Bounds::ChapterAndVerseRange &&
          (chapter < 1 || chapter > 150 || verse < 1 || verse > 176))
        continue;
      ParsedReference r = from_match(*caps, *bm, exact, fuzzy);
      r.chapter = chapter;
      r.verseStart = verse;
      if (auto ve = caps->get("verseEnd")) r.verseEnd = number(*ve);
      if (chapter > 1 && bm->single_chapter) r.invalidChapter = true;
      claim(std::move(r), false);
    }
  }

  void which_verses(const ScripturePattern& pattern, bool of_book) {
    MatchIterator it(pattern, n_);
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

  void book_and_verse_word() {
    MatchIterator it(*BOOK_VERSE_PATTERN, n_);
    while (auto caps = it.next()) {
      auto bm = lookup(caps->text_or_empty("book"));
      if (!bm) continue;
      int64_t verse = parse_number_word(caps->text_or_empty("verse"));
      if (verse < 1) continue;
      ParsedReference r = from_match(*caps, *bm, 0.9, 0.7);
      r.chapter = 1;
      if (ctx_.book && !bm->single_chapter && equal_ignoring_ascii_case(*ctx_.book, bm->book))
        r.chapter = ctx_.chapter;
      r.verseStart = verse;
      if (auto ve = caps->get("verseEnd")) r.verseEnd = parse_number_word(*ve);
      claim(std::move(r), !bm->single_chapter);
    }
  }

  void book_and_number() {
    MatchIterator it(*BOOK_CHAPTER_ONLY_PATTERN, n_);
    while (auto caps = it.next()) {
      auto bm = lookup(caps->text_or_empty("book"));
      if (!bm) continue;
      int64_t number = parse_number_word(caps->text_or_empty("num"));
      if (number < 1) continue;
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
      claim(std::move(r), false);
    }
  }

  void verse_without_book() {
    MatchIterator it(*VERSE_ONLY_PATTERN, n_);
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
      claim(std::move(r), false);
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
      for (size_t j = i; j-- > 0;) {
        const auto& earlier = refs_[j];
        if (earlier.isRelative == true || !equal_ignoring_ascii_case(earlier.book, refs_[i].book)) continue;
        refs_[i].chapter = earlier.run_together ? 1 : earlier.chapter;
        break;
      }
    }
  }

  std::string n_;
  const ReferenceContext& ctx_;
  bool prefix_;
  std::vector<std::pair<size_t, size_t>> claimed_;
  std::vector<ParsedReference> refs_;
  std::vector<size_t> chapter_guess_;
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
// references, whether one names no book, what ends it, ...) with the same
// text and context each time; the answer depends on nothing else, so the
// last few are kept per thread.
class FinderMemo {
 public:
  const FoundReferences* find(std::string_view text, const ReferenceContext& context, bool allow) const {
    for (size_t i = 0; i < used_; ++i) {
      const Entry& e = entries_[i];
      if (e.allow == allow && e.context.book == context.book &&
          (!context.book || e.context.chapter == context.chapter) && e.text == text)
        return &e.found;
    }
    return nullptr;
  }
  void keep(std::string_view text, const ReferenceContext& context, bool allow, const FoundReferences& found) {
    Entry& e = entries_[next_];
    e.text.assign(text);
    e.context = context;
    e.allow = allow;
    e.found = found;
    next_ = (next_ + 1) % entries_.size();
    used_ = std::max(used_, next_ == 0 ? entries_.size() : next_);
  }

 private:
  struct Entry {
    std::string text;
    ReferenceContext context;
    bool allow = false;
    FoundReferences found;
  };
  std::array<Entry, 8> entries_;
  size_t next_ = 0;
  size_t used_ = 0;
};

}  // namespace

FoundReferences find_scripture_references(std::string_view text, const ReferenceContext& context,
                                          bool allow_book_prefix) {
  thread_local FinderMemo memo;
  if (const FoundReferences* kept = memo.find(text, context, allow_book_prefix)) return *kept;
  FoundReferences found = Finder(normalize_spoken_numbers(text), context, allow_book_prefix).run();
  memo.keep(text, context, allow_book_prefix, found);
  return found;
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
  MatchIterator it(*CHAPTER_NAVIGATION, text);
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
