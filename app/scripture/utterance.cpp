#include "app/scripture/utterance.h"

#include <algorithm>

#include "app/scripture/books.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {

namespace {

bool is_tens_or_hundred(int64_t f) { return f == 100 || (f >= 20 && f <= 90 && f % 10 == 0); }

// A single verse that more spoken digits could still lengthen.
bool number_may_grow(const ParsedReference& last) {
  if (last.verseEnd) return false;
  int64_t f = last.run_together ? last.chapter - 100 : last.verseStart;
  if (is_tens_or_hundred(f)) return true;
  if (last.run_together || last.verseStart < 1 || last.verseStart > 9)
    return last.book == "Psalms" && last.chapter == 119 && f >= 10 && f <= 17;
  auto bm = lookup_book_alias(last.book, false);
  if (!bm || bm->number < 1 || bm->number > 66) return true;
  auto verses = chapter_verse_count(bm->number, last.chapter);
  if (!verses) return true;
  return *verses >= last.verseStart + 9 || (last.verseStart == 1 && *verses >= 9);
}

// "Genesis 1 and 2" may name chapters 1 and 2 rather than verse 2.
bool and_reading(const ParsedReference& last) {
  if (last.verseEnd || last.verseStart < 1 || last.verseStart > 3) return false;
  return AND_FORM_WHOLE_PATTERN->is_match(trim_unicode_space(last.raw));
}

}  // namespace

UtteranceReferences parse_utterance_references(std::string_view text, const ReferenceContext& context) {
  auto found = find_scripture_references(text, context, false);
  const auto& refs = found.references;
  auto phrases = find_chapter_phrases(found.normalized, refs);
  std::optional<size_t> cut;
  if (!phrases.empty()) cut = phrases.front().start;
  for (const auto& r : refs)
    if (r.book_missing || r.verse_list) {
      cut = cut ? std::min(*cut, r.start) : r.start;
      break;
    }
  std::vector<const ParsedReference*> kept;
  for (const auto& r : refs) {
    if (r.book_missing || r.verse_list) continue;
    if (r.isRelative == true && cut && r.start > *cut) continue;
    kept.push_back(&r);
  }
  UtteranceReferences out;
  if (kept.empty()) return out;
  const ParsedReference& last = *kept.back();
  bool only_connectors = only_connectors_follow(found.normalized, last.end);
  bool relative = last.isRelative == true;
  out.open_relative_verse = only_connectors && relative && !last.verseEnd && is_open_number(last.verseStart);
  bool more_follows = !only_connectors;
  if (more_follows && last.chapter_only &&
      is_which_verses_phrase(std::string_view(found.normalized).substr(last.end)))
    more_follows = false;
  if (!more_follows && !relative)
    out.last_may_continue = last.chapter_only || last.which_verses || number_may_grow(last) || and_reading(last);
  for (const auto* r : kept) out.references.push_back(r->reference());
  return out;
}

}  // namespace vantora::scripture
