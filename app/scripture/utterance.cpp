/*
 * Turns one utterance into its references and decides whether words still to come could change the
 * last of them. parse_utterance_references lets find_references do the reading, drops the entries
 * that cannot stand by themselves, and then puts the text after the last kept reference through
 * the small checks above it. Those checks work on offsets into found->normalized, not into the
 * text passed in. The flags describe the last kept reference and stay false when none is kept.
 */
#include "app/scripture/utterance.h"

#include <algorithm>

#include "app/scripture/books.h"
#include "app/scripture/normalize.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {

namespace {

// 20 may still become 23, and 100 may become 105; 10 is left out because "ten" takes no unit word
// after it.
bool is_tens_or_hundred(int64_t f) { return f == 100 || (f >= 20 && f <= 90 && f % 10 == 0); }

// A single verse that more spoken digits could still lengthen.
bool number_may_grow(const ParsedReference& last) {
  if (last.verseEnd) return false;
  // For run-together numbers the open part sits in the chapter: 120 gives 20, which more words
  // could still lengthen.
  int64_t f = last.run_together ? last.chapter - 100 : last.verseStart;
  if (is_tens_or_hundred(f)) return true;
  // From 10 up, a further digit is only allowed for in Psalm 119, whose 176 verses leave room for
  // 17 and then 6.
  if (last.run_together || last.verseStart < 1 || last.verseStart > 9)
    return last.book == "Psalms" && last.chapter == 119 && f >= 10 && f <= 17;
  auto bm = lookup_book_alias(last.book, false);
  // A book or chapter that cannot be looked up counts as able to grow, so the verse is held open
  // rather than settled early.
  if (!bm || bm->number < 1 || bm->number > 66) return true;
  auto verses = chapter_verse_count(bm->number, last.chapter);
  if (!verses) return true;
  // Verse 3 stays open in a chapter of 12 verses or more and is settled in one of 11. Verse 1
  // needs only 9.
  return *verses >= last.verseStart + 9 || (last.verseStart == 1 && *verses >= 9);
}

// Only a range word (and perhaps "verse") follows: "Acts 2:1 through" waits
// for the end of its range.
bool only_range_word_follows(std::string_view text, size_t start) {
  if (start > text.size()) return false;
  auto pieces = split_unicode_space(text.substr(start));
  bool range_word = false;
  for (auto piece : pieces) {
    const std::string cleaned = clean_word(piece);
    // clean_word strips a lone hyphen to nothing, so it is put back here; other bare punctuation
    // stays empty and is skipped.
    const std::string_view w = cleaned.empty() && trim_unicode_space(piece) == "-" ? std::string_view("-") : cleaned;
    if (w.empty() || is_connector_word(w)) continue;
    if (range_word) return false;
    if (!is_one_of(w, {"to", "through", "thru", "till", "until", "-"})) return false;
    range_word = true;
  }
  return range_word;
}

bool only_oh_follows(std::string_view text, size_t start) {
  if (start > text.size()) return false;
  auto pieces = split_unicode_space(text.substr(start));
  if (pieces.size() != 1) return false;
  const std::string w = clean_word(pieces[0]);
  return w == "oh" || w == "o" || w == "zero";
}

bool only_open_and_number_follows(std::string_view text, size_t start) {
  if (start > text.size()) return false;
  auto pieces = split_unicode_space(text.substr(start));
  if (pieces.size() != 2 || clean_word(pieces[0]) != "and") return false;
  return is_open_number(parse_number_word(clean_word(pieces[1])));
}

// Only numbers follow, joined to the verse by no word ("verse 20, 17",
// "verses 5-3-11"): the recogniser has not settled the numbers yet.
bool only_stray_numbers_follow(std::string_view text, size_t start) {
  if (start > text.size()) return false;
  std::string rest(text.substr(start));
  // Hyphens become spaces so that "-3-11" reads as two numbers rather than one odd word.
  std::replace(rest.begin(), rest.end(), '-', ' ');
  size_t numbers = 0;
  for (auto piece : split_unicode_space(rest)) {
    const std::string w = clean_word(piece);
    if (w.empty()) continue;
    if (!is_digits(w) && !number_word_value(w)) return false;
    ++numbers;
  }
  return numbers > 0;
}

// One word and nothing else, three times or more ("Psalm, Psalm, Psalm,"):
// the recogniser is looping on sound it cannot make out yet.
bool only_a_repeated_word_follows(std::string_view text, size_t start) {
  if (start > text.size()) return false;
  std::string first;
  size_t times = 0;
  for (auto piece : split_unicode_space(text.substr(start))) {
    const std::string w = clean_word(piece);
    if (w.empty()) continue;
    if (times == 0) first = w;
    else if (w != first) return false;
    ++times;
  }
  return times >= 3;
}

// A range end that more spoken words could still lengthen ("through twenty").
bool range_end_may_grow(const ParsedReference& last) {
  if (!last.verseEnd) return false;
  // "Romans 10 9 and 10" may still become "... and 10 13", another verse.
  return is_tens_or_hundred(*last.verseEnd) || ascii_lower(last.raw).find(" and ") != std::string::npos;
}

// "Genesis 1 and 2" may name chapters 1 and 2 rather than verse 2.
bool and_reading(const ParsedReference& last) {
  if (last.verseEnd || last.verseStart < 1 || last.verseStart > 3) return false;
  return AND_FORM_WHOLE_PATTERN->is_match(trim_unicode_space(last.raw));
}

}  // namespace

UtteranceReferences parse_utterance_references(std::string_view text, const ReferenceContext& context) {
  const auto found = find_references(text, context, false);
  const auto& refs = found->references;
  auto phrases = find_chapter_phrases(found->normalized, refs);
  std::optional<size_t> cut;
  if (!phrases.empty()) cut = phrases.front().start;
  for (const auto& r : refs)
    if (r.book_missing || r.verse_list) {
      cut = cut ? std::min(*cut, r.start) : r.start;
      break;
    }
  // These pointers lead into found->references, so found must stay alive until the copies are made
  // at the end.
  std::vector<const ParsedReference*> kept;
  for (const auto& r : refs) {
    if (r.book_missing || r.verse_list) continue;
    // A relative reference after the cut may lean on the entry left out there, so it is dropped
    // too. One before the cut is kept, and so is a later one that is not relative.
    if (r.isRelative == true && cut && r.start > *cut) continue;
    kept.push_back(&r);
  }
  UtteranceReferences out;
  if (kept.empty()) return out;
  const ParsedReference& last = *kept.back();
  bool only_connectors = only_connectors_follow(found->normalized, last.end);
  bool relative = last.isRelative == true;
  out.last_ends_text = only_connectors;
  out.last_unsettled = (!relative && !last.verseEnd && only_stray_numbers_follow(found->normalized, last.end)) ||
                       only_a_repeated_word_follows(found->normalized, last.end);
  // A relative reference reports its open verse here and not through last_may_continue, which the
  // branches below set only for references that are not relative.
  out.open_relative_verse = only_connectors && relative && !last.verseEnd && is_open_number(last.verseStart);
  bool more_follows = !only_connectors;
  // Words that say which verses, after a chapter alone, leave the reference as open as if nothing
  // followed.
  if (more_follows && last.chapter_only &&
      is_which_verses_phrase(std::string_view(found->normalized).substr(last.end)))
    more_follows = false;
  if (!more_follows && !relative)
    out.last_may_continue = last.chapter_only || last.which_verses || number_may_grow(last) ||
                            range_end_may_grow(last) || and_reading(last);
  else if (!relative && !last.verseEnd && only_range_word_follows(found->normalized, last.end))
    out.last_may_continue = true;
  else if (!relative && !last.verseEnd && last.verseStart == 1 && only_oh_follows(found->normalized, last.end))
    out.last_may_continue = true;  // "verse one oh" is becoming 101 to 109
  else if (!relative && !last.verseEnd && only_open_and_number_follows(found->normalized, last.end))
    out.last_may_continue = true;  // "22 and twenty" is becoming "22 and 23"
  // The four vectors are filled together, so index i means the same reference in each.
  for (const auto* r : kept) {
    out.references.push_back(r->reference());
    out.chapter_only.push_back(r->chapter_only);
    out.chapter_unnamed.push_back(r->chapter_unnamed);
    out.book_apart.push_back(r->book_apart);
  }
  return out;
}

}  // namespace vantora::scripture
