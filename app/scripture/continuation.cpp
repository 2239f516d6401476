/*
 * Judges the seam between two neighbouring utterances: whether the earlier one still waits for
 * words, whether the later one supplies them, and which scripture references the two make
 * together. The yes-or-no tests look at last or first words, while the joining code builds one
 * text, has the finder read it and keeps a reference that spans the seam. A range finished by the
 * later text is held against the chapter's verse count. Offsets in found references index the
 * finder's normalised text, not the caller's, so seams are measured there. Nothing here is stored
 * between calls, and an empty optional stands for "no".
 */
#include "app/scripture/continuation.h"

#include <algorithm>
#include <cctype>

#include "app/scripture/books.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/normalize.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {

namespace {

// Passed to the finder where the answer must come from the words at hand alone, with no book or
// chapter carried over from earlier speech.
const ReferenceContext NO_CONTEXT{};

// The words after `pos`, cleaned, empty ones skipped.
std::vector<std::string> cleaned_words_after(std::string_view text, size_t pos) {
  // The clamp matters because substr throws when its start lies beyond the end; a position past
  // the text gives no words instead.
  return clean_words(text.substr(std::min(pos, text.size())));
}

// An empty word yields NUL, which equals none of the punctuation marks the callers compare
// against, so they need no separate test for emptiness.
char last_byte(std::string_view w) { return w.empty() ? '\0' : w.back(); }

// Cleaning comes first so that a mark stuck to the number, as in "twelve.", does not hide it; the
// second pattern lets a dashed pair such as "3-5" count as one token.
bool is_number_token(std::string_view word) {
  std::string c = clean_word(word);
  return NUMBER_ONLY_LIST_PATTERN->is_match(c) || NUMBER_DASH_NUMBER_PATTERN->is_match(c);
}

// Walks whole code points rather than bytes, so a letter outside ASCII counts too and a multi-byte
// quotation mark is not mistaken for several characters.
bool has_alnum(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    if (is_alnum_char(decode_utf8_at(text, i, &len))) return true;
    i += len;
  }
  return false;
}

// Entries flagged non_book_of_phrase are left out, so the result can be empty even when `refs` is
// not.
std::vector<ScriptureReference> as_records(const std::vector<ParsedReference>& refs, size_t from) {
  std::vector<ScriptureReference> out;
  for (size_t i = from; i < refs.size(); ++i)
    if (!refs[i].non_book_of_phrase) out.push_back(refs[i].reference());
  return out;
}

// True for 20, 30 and so on to 90, the numbers a following word can still lengthen: "twenty" may
// become "twenty four". Ten is left out because no unit word follows it.
bool is_open_tens(int64_t d) { return d >= 20 && d <= 90 && d % 10 == 0; }

}  // namespace

// ---- continuation tests ---------------------------------------------------

bool ends_with_sentence_end(std::string_view text) {
  // Peels closing quotes and brackets off the end until another character shows, then judges that
  // one: for "Wait!)" the bracket goes and "!" decides. Text made of nothing but such marks runs
  // empty and gives false.
  std::string_view t = trim_end_unicode_space(text);
  while (!t.empty()) {
    // Steps back to the first byte of the last character; the curly quotes take several bytes and
    // could not be recognised from the final byte alone.
    size_t start = floor_char_boundary(t, t.size() - 1);
    size_t len = 1;
    char32_t c = decode_utf8_at(t, start, &len);
    if (c == '"' || c == '\'' || c == ')' || c == ']' || c == 0x2019 || c == 0x201D) {
      t = t.substr(0, start);
      continue;
    }
    return c == '.' || c == '!' || c == '?';
  }
  return false;
}

bool is_unit_word(std::string_view w) { return is_one_of(w, {"verse", "verses", "number", "chapter", "chapters"}); }

// Looks at the first word only, so "twenty one" passes on "twenty" and whatever follows the number
// has no say.
bool starts_with_number(std::string_view text) {
  auto words = split_unicode_space(text);
  if (words.empty()) return false;
  return NUMBER_ONLY_PATTERN->is_match(clean_word(words.front()));
}

// After a leading "and" the rule is narrower: fillers are skipped, and "chapter" no longer counts.
// So "and, uh, verse 4" passes while "and chapter 4" does not.
bool starts_with_unit_word(std::string_view text) {
  auto words = clean_words(text);
  if (words.empty()) return false;
  if (words[0] != "and") return is_unit_word(words[0]);
  for (size_t i = 1; i < words.size(); ++i) {
    if (is_one_of(words[i], {"uh", "um", "then", "and"})) continue;
    return is_one_of(words[i], {"verse", "verses", "number"});
  }
  return false;
}

bool is_which_verses_fragment(std::string_view text) {
  std::string n = normalize_spoken_numbers(text);
  auto words = split_unicode_space(n);
  // Tries the phrase from each of the first seven positions, so a few lead-in words may come
  // before it. With six words or fewer, k reaches words.size(), so the helper must accept an index
  // just past the last word.
  for (size_t k = 0; k <= std::min<size_t>(words.size(), 6); ++k)
    if (filler_then_which_verses(words, k)) return true;
  return false;
}

// Walks number tokens joined by commas or by "to", "and", "thru", "through". Any other word
// between or after them makes it NotAList, and a closing mark ends the walk as Complete at once.
// If the words just run out after a number, `final` decides: "eleven and twelve" is Complete when
// final and Open when more may come.
BareListState is_bare_number_list(std::string_view text, bool final) {
  auto words = split_unicode_space(text);
  size_t i = 0;
  auto end_state = [&] { return final ? BareListState::Complete : BareListState::Open; };
  while (true) {
    // Reached with no words at all, or after a joining word that had nothing behind it. "eleven
    // and" is Open while words may still arrive, but as final text it is no list.
    if (i >= words.size()) return (words.empty() || final) ? BareListState::NotAList : BareListState::Open;
    if (!is_number_token(words[i])) return BareListState::NotAList;
    bool after_comma = false;
    while (true) {
      // Read from the raw word, because cleaning drops the very mark that decides whether the list
      // is closed, goes on or simply pauses.
      char last = last_byte(words[i]);
      if (std::string_view(".!?;:").find(last) != std::string_view::npos) return BareListState::Complete;
      if (last == ',') {
        after_comma = true;
        break;
      }
      if (i + 1 == words.size()) return end_state();
      if (NUMBER_ONLY_LIST_PATTERN->is_match(clean_word(words[i + 1]))) {
        ++i;  // adjacent numbers such as "twenty one"
        continue;
      }
      break;
    }
    // A comma on the last word leaves the inner loop before its own end-of-text test, so the end
    // is checked here; without this, words[i + 1] below would read past the vector.
    if (after_comma && i + 1 == words.size()) return end_state();
    std::string next = clean_word(words[i + 1]);
    if (is_one_of(next, {"to", "and", "thru", "through"})) {
      i += 2;
      continue;
    }
    // Two numbers in a row without a joining word are a list only when a comma parts them. For "3,
    // 4," the walk moves from "3," to "4,", then ends on the trailing comma above.
    if (last_byte(words[i]) == ',' && is_number_token(words[i + 1])) {
      ++i;
      continue;
    }
    return BareListState::NotAList;
  }
}

// ASCII text whose last word is "and" after white space, whatever marks
// follow ("... 1 and.", "... 1 and, "): where a pattern that ends
// "\s+and[\s.,]*$" can match at all.
bool may_end_on_and(std::string_view text) {
  // The byte scan below knows ASCII white space only, so text with other characters gets a yes and
  // the full pattern decides.
  if (ascii_prefix_length(text) != text.size()) return true;
  constexpr std::string_view SPACE = " \t\n\v\f\r";
  size_t end = text.size();
  while (end > 0 && (SPACE.find(text[end - 1]) != std::string_view::npos || text[end - 1] == '.' || text[end - 1] == ','))
    --end;
  // Four bytes are the least that can match, one white space and "and"; the size test also keeps
  // end - 4 from wrapping below zero. In "Genesis 1 band" the byte before "and" is "b", so the
  // answer is no.
  return end >= 4 && equal_ignoring_ascii_case(text.substr(end - 3, 3), "and") &&
         SPACE.find(text[end - 4]) != std::string_view::npos;
}

bool ends_with_number_and(std::string_view text) {
  std::string n = normalize_spoken_numbers(text);
  // A quick byte test that spares the pattern search for text that cannot match.
  if (!may_end_on_and(n)) return false;
  auto m = BOOK_CHAPTER_AND_AT_END_PATTERN->find(n);
  // The pattern accepts any word in the book's place, so the alias lookup has the last say: "Flurb
  // 1 and" has the right shape but names no book.
  return m && lookup_book_alias(m->text_or_empty("book"), false).has_value();
}

bool ends_waiting_for_which_verses(std::string_view text) {
  auto pieces = split_unicode_space(text);
  bool quick = false;
  // Only the last three words are looked at, and the start index is worked out so that shorter
  // texts do not wrap below zero. "John 3 the first three" passes on "first"; texts without such a
  // word skip normalising and the pattern.
  for (size_t i = pieces.size() >= 3 ? pieces.size() - 3 : 0; i < pieces.size(); ++i)
    if (is_one_of(clean_word(pieces[i]), {"first", "last", "final"})) quick = true;
  if (!quick) return false;
  std::string n = normalize_spoken_numbers(text);
  auto m = BOOK_CHAPTER_WHICH_AT_END_PATTERN->find(n);
  return m && lookup_book_alias(m->text_or_empty("book"), false).has_value();
}

bool ends_with_which_verses_reference(std::string_view text) {
  const auto found = find_references(text, NO_CONTEXT, false);
  if (found->references.empty()) return false;
  const auto& last = found->references.back();
  // Marks may follow the reference but no letter or digit, so "the last five verses" passes and
  // "the last five verses then" does not. The tail is cut from the normalised text because `end`
  // counts bytes there.
  return last.which_verses && !has_alnum(std::string_view(found->normalized).substr(last.end));
}

// Read on the words the finder reads: "First Corinthians 13 versus" ends on
// "verse" there, the recogniser's spelling of "verses" after a number.
bool ends_before_its_number(std::string_view text) {
  auto last = edge_word(normalize_spoken_numbers(text), true);
  // "Genesis 2, the last five verses" also ends on a unit word but is already whole, so it must
  // not be held back for a number.
  return last && is_unit_word(*last) && !ends_with_which_verses_reference(text);
}

bool ends_waiting_for_verse(std::string_view previous, std::string_view next) {
  return ends_before_its_number(previous) && starts_with_number(next);
}

bool ends_waiting_for_count(std::string_view text) {
  if (ends_before_its_number(text)) return true;
  // "... Numbers 6:24 through": the end of the range is on its way.
  return ends_with_number_and(text) || ends_with_range_word(text);
}

// Gives the chapter a text stops on, so that later verse numbers can attach to it. A reference
// that already has a verse, as in "Genesis 1:3 and", gives nothing.
std::optional<ScriptureReference> reference_at_text_end(std::string_view text, const ReferenceContext& context) {
  const auto found = find_references(text, context, false);
  if (found->references.empty()) return std::nullopt;
  const auto& last = found->references.back();
  if (!last.chapter_only || last.isRelative == true) return std::nullopt;
  for (const auto& w : cleaned_words_after(found->normalized, last.end)) {
    if (is_connector_word(w)) continue;
    // The first word that is no connector settles the matter. The whole tail after the reference
    // is then tested, not just the rest from that word, so "Genesis 1 the last five" is accepted
    // and "Genesis 1 he said" is refused.
    if (is_which_verses_phrase(std::string_view(found->normalized).substr(last.end))) return last.reference();
    return std::nullopt;
  }
  return last.reference();
}

// Wants a closed list, a previous text without a sentence end, and a chapter at that text's end:
// "Look at John 3" followed by "sixteen and seventeen." The finder, the costliest of the three,
// runs last.
bool continues_previous_utterance(std::string_view previous, std::string_view next, bool final) {
  return is_bare_number_list(next, final) == BareListState::Complete && !ends_with_sentence_end(previous) &&
         reference_at_text_end(previous, NO_CONTEXT).has_value();
}

// The counterpart for text still being heard: the list must be Open, as in "sixteen and". One
// closed by a full stop is refused here, being Complete.
bool continues_previous_interim(std::string_view previous_final, std::string_view interim) {
  return is_bare_number_list(interim, false) == BareListState::Open && !ends_with_sentence_end(previous_final) &&
         reference_at_text_end(previous_final, NO_CONTEXT).has_value();
}

std::optional<std::pair<int64_t, int64_t>> last_reference_in_text(std::string_view text,
                                                                  const ReferenceContext& context) {
  const auto found = find_references(text, context, false);
  const ParsedReference* pick = nullptr;
  // Picks the reference that starts furthest right instead of trusting the order of the list; on
  // equal starts the later entry wins.
  for (const auto& r : found->references)
    if (!pick || r.start >= pick->start) pick = &r;
  if (!pick || !pick->book_missing) return std::nullopt;
  return std::make_pair(pick->chapter, pick->verseStart);
}

// ---- split and completed references ---------------------------------------

std::optional<NumberContinuation> join_number_continuation(std::string_view previous, std::string_view next,
                                                           bool allow) {
  std::optional<size_t> head_offset;
  std::string_view head;
  for (size_t i = 0; i < next.size();) {
    size_t len = 1;
    if (is_unicode_space(decode_utf8_at(next, i, &len))) {
      i += len;
      continue;
    }
    size_t j = i;
    while (j < next.size()) {
      size_t l = 1;
      if (is_unicode_space(decode_utf8_at(next, j, &l))) break;
      j += l;
    }
    std::string_view word = next.substr(i, j - i);
    std::string cleaned = clean_word(word);
    // Fillers are skipped until the first word that carries meaning, and that word alone decides.
    // For "uh, so 6" it is "6" at offset 7, while "he said 6" stops at "he" and fails below.
    if (!is_filler_word(word) && !is_one_of(cleaned, {"uh", "um", "ah", "er"})) {
      head_offset = i;
      head = word;
      break;
    }
    i = j;
  }
  if (!head_offset) return std::nullopt;
  std::string cleaned = clean_word(head);
  // Testing only the first digit lets "6:1" through as well as "6"; spelled numbers must parse to
  // more than zero.
  bool number = (!cleaned.empty() && cleaned[0] >= '0' && cleaned[0] <= '9') || parse_number_word(cleaned) > 0;
  if (!number) return std::nullopt;
  // A finished sentence is reopened only if the caller allows it, and then not by a number that
  // closes a sentence itself: after "Daniel." the text "6 verse 1" may join, but "6." may not.
  if (ends_with_sentence_end(previous)) {
    if (!allow) return std::nullopt;
    char last = last_byte(head);
    if (last == '.' || last == '!' || last == '?') return std::nullopt;
  }
  NumberContinuation out;
  out.text = std::string(previous) + " " + std::string(next.substr(*head_offset));
  out.offset = *head_offset;
  return out;
}

// Finds out whether the next text restates the chapter the previous one ended on, now with its
// verse. Returns the byte offset in `previous` where the old chapter begins, so that the caller
// can cut it off: "Let us go to Daniel 6" with "6:1 and he said" gives 20.
std::optional<size_t> completes_previous_reference(std::string_view previous, std::string_view next) {
  if (ends_with_sentence_end(previous)) return std::nullopt;
  auto before = BOOK_CHAPTER_AT_END_PATTERN->find(previous);
  auto start = CHAPTER_COLON_VERSE_START_PATTERN->find(next);
  if (!before || !start) return std::nullopt;
  std::string_view prev_digits = before->text_or_empty("c");
  std::string_view c_text = start->text_or_empty("c");
  std::string_view v_text = start->text_or_empty("v");
  // The earlier digits need only be the tail of the new chapter, so "Psalm 19" can be restated as
  // "119:5". The verse count below weeds out chapters the book lacks, such as 16 in Daniel.
  if (!c_text.ends_with(prev_digits)) return std::nullopt;
  int64_t c = leading_integer(c_text), v = leading_integer(v_text);
  // Refuses a two-digit minute divisible by five under an hour below 24, so "12:30" falls here
  // while "12:31" goes on as a verse.
  if (c < 24 && v_text.size() == 2 && v % 5 == 0) return std::nullopt;  // a clock time, "12:30"
  auto bm = lookup_book_alias(before->text_or_empty("book"), false);
  if (!bm) return std::nullopt;
  auto verses = chapter_verse_count(bm->number, c);
  if (!verses || v < 1 || v > *verses) return std::nullopt;
  // From here on the words after the verse are checked for another book, which would own the
  // numbers: "6:1 as Romans says" is not about Daniel. Only the stretch from the first letter to
  // the first sentence end is read.
  std::string_view rest = next.substr(start->group("v")->end);
  size_t first_letter = rest.size();
  for (size_t i = 0; i < rest.size();) {
    size_t len = 1;
    char32_t ch = decode_utf8_at(rest, i, &len);
    if (is_alnum_char(ch) && !(ch >= '0' && ch <= '9')) {
      first_letter = i;
      break;
    }
    i += len;
  }
  rest = rest.substr(first_letter);
  size_t stop = rest.find_first_of(".!?");
  if (stop != std::string_view::npos) rest = rest.substr(0, stop);
  for (const auto* p : {&BOOK_AFTER_PREPOSITION_PATTERN, &BOOK_SPEAKS_PATTERN}) {
    auto m = (*p)->find(rest);
    if (!m) continue;
    std::string_view b = m->text_or_empty("b");
    // Names shorter than four characters, and the word "some", are too likely to be ordinary
    // speech to count as another book.
    if (char_count(b) >= 4 && !equal_ignoring_ascii_case(b, "some")) return std::nullopt;
  }
  return before->group("at")->start;
}

namespace {

// While the next text is not final, the old chapter is cut only once seven words are there, since
// the test on what follows the verse needs words to read. The result is a view into `previous`,
// which must outlive it.
std::string_view cut_previous(std::string_view previous, std::string_view next, bool final) {
  if (final || split_unicode_space(next).size() >= 7)
    if (auto off = completes_previous_reference(previous, next)) return previous.substr(0, *off);
  return previous;
}

}  // namespace

// Joins the two texts, takes the book expected from the previous one, and keeps the first
// reference that has that book, crosses the seam and gains its verse from the new text. Returns
// that reference and those listed after it.
std::optional<std::vector<ScriptureReference>> join_split_reference(std::string_view previous,
                                                                    std::string_view next,
                                                                    const ReferenceContext& context, bool final) {
  std::string_view prev = cut_previous(previous, next, final);
  auto joined = join_number_continuation(prev, next, final);
  if (!joined) return std::nullopt;
  auto expected = parse_reference_query(prev);
  if (!expected) return std::nullopt;
  const auto found = find_references(joined->text, context, false);
  std::string tail = normalize_spoken_numbers(next.substr(joined->offset));
  // The seam is found by measuring the normalised tail back from the end. If the joined text does
  // not end with that tail, the seam cannot be placed and no join is made.
  if (!found->normalized.ends_with(tail)) return std::nullopt;
  size_t n = found->normalized.size() - tail.size();
  for (size_t i = 0; i < found->references.size(); ++i) {
    const auto& r = found->references[i];
    if (r.isRelative == true || r.book_missing || r.chapter_only) continue;
    if (!equal_ignoring_ascii_case(r.book, *expected)) continue;
    if (!(r.start < n && n < r.end)) continue;
    // The part of the reference that comes from the new text must bring "verse" or a colon. "six
    // verse 10" after "Daniel" does, giving Daniel 6:10.
    std::string bridged = ascii_lower(std::string_view(found->normalized).substr(n, r.end - n));
    if (bridged.find("verse") == std::string::npos && bridged.find(':') == std::string::npos) continue;
    std::vector<ScriptureReference> out;
    for (size_t j = i; j < found->references.size(); ++j) out.push_back(found->references[j].reference());
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> join_with_previous_final(std::string_view previous, std::string_view next, bool final) {
  if (!join_split_reference(previous, next, NO_CONTEXT, final)) return std::nullopt;
  // Repeats the same cut with the same `final`, so the text handed back is the one
  // join_split_reference has just accepted.
  auto joined = join_number_continuation(cut_previous(previous, next, final), next, final);
  if (!joined) return std::nullopt;
  return joined->text;
}

// Handles verses named before their book: "and read verses 3 to 5 of" followed by "Romans 8" is
// Romans 8:3-5. Words before the mention are dropped, so the reference sought must start at offset
// 0.
std::optional<std::vector<ScriptureReference>> parse_prefixed_reference(std::string_view previous,
                                                                        std::string_view next,
                                                                        const ReferenceContext& context) {
  std::string np = normalize_spoken_numbers(previous);
  auto m = VERSES_THEN_PREPOSITION_AT_END_PATTERN->find(np);
  if (!m) return std::nullopt;
  std::string_view mention = std::string_view(np).substr(m->start());
  while (!mention.empty()) {
    size_t start = floor_char_boundary(mention, mention.size() - 1);
    size_t len = 1;
    char32_t c = decode_utf8_at(mention, start, &len);
    if (!is_unicode_space(c) && c != ',' && c != '.') break;
    mention = mention.substr(0, start);
  }
  const auto found = find_references(std::string(mention) + " " + std::string(next), context, false);
  for (const auto& r : found->references)
    if (r.start == 0 && r.end > mention.size()) return as_records(found->references, 0);
  return std::nullopt;
}

std::optional<std::vector<ScriptureReference>> apply_which_verses(std::string_view previous,
                                                                  std::string_view next,
                                                                  const ReferenceContext& context) {
  if (!VERSES_WORD_PATTERN->is_match(next)) return std::nullopt;
  // Read together, the two are a text no search has met; most pairs say no
  // first or last verses at all, and are not searched.
  const std::string joined = std::string(previous) + " " + std::string(next);
  if (!may_find_which_verses(joined)) return std::nullopt;
  // The length of the normalised previous text marks the seam, to match the offsets the finder
  // gives; the raw length could differ once number words are rewritten.
  size_t d = normalize_spoken_numbers(previous).size();
  const auto found = find_references(joined, context, false);
  for (size_t i = 0; i < found->references.size(); ++i) {
    const auto& r = found->references[i];
    if (r.which_verses && r.start < d && d < r.end) {
      std::vector<ScriptureReference> out;
      for (size_t j = i; j < found->references.size(); ++j) out.push_back(found->references[j].reference());
      return out;
    }
  }
  return std::nullopt;
}

bool continues_with_which_verses(std::string_view previous, std::string_view next) {
  return apply_which_verses(previous, next, NO_CONTEXT).has_value();
}

// ---- verse ranges across utterances ---------------------------------------

std::optional<RangeContinuation> continue_verse_range(std::string_view previous, std::string_view next) {
  auto m = RANGE_CONTINUATION_PATTERN->find(next);
  if (!m) return std::nullopt;
  std::string_view after = m->text_or_empty("after");
  // What follows the number must be nothing or start with a mark, so "to 18." and "to 18" go on
  // while "to 18 and" is refused.
  if (!after.empty() && std::string_view(",.:;!?").find(after[0]) == std::string_view::npos) return std::nullopt;
  RangeContinuation out;
  out.punctuated = !after.empty();
  out.verse_end = parse_number_word(m->text_or_empty("n"));
  auto end = BOOK_CHAPTER_VERSE_AT_END_PATTERN->find(previous);
  if (!end) return std::nullopt;
  auto bm = lookup_book_alias(end->text_or_empty("book"), false);
  if (!bm) return std::nullopt;
  int64_t c = leading_integer(end->text_or_empty("c"));
  int64_t v = leading_integer(end->text_or_empty("v"));
  if (c < 1 || v < 0) return std::nullopt;
  auto verses = chapter_verse_count(bm->number, c);
  // The end must lie past the first verse and inside the chapter. John 3 has 36 verses, so after
  // 3:16 both "to 15" and "to 40" are refused.
  if (!verses || v >= out.verse_end || out.verse_end > *verses) return std::nullopt;
  out.book = bm->book;
  out.chapter = c;
  // Negative values were turned away above, so the change to unsigned keeps the number as it is.
  out.verse_start = static_cast<uint64_t>(v);
  std::string_view prev = previous;
  // Drops marks and spaces from the end of the previous text so the range reads on without a
  // break: "John 3:16 to 18."
  while (!prev.empty()) {
    size_t start = floor_char_boundary(prev, prev.size() - 1);
    size_t len = 1;
    if (is_alnum_char(decode_utf8_at(prev, start, &len))) break;
    prev = prev.substr(0, start);
  }
  out.text = std::string(prev) + " " + std::string(trim_start_unicode_space(next));
  return out;
}

// Accepts only a range closed by punctuation, since a bare "to 18" may still go on. The range is
// written out as "John 3:16-18" and parsed again, and the parser must agree on the last verse
// before its record is returned.
std::optional<ScriptureReference> confirm_verse_range(std::string_view previous, std::string_view next) {
  auto range = continue_verse_range(previous, next);
  if (!range || !range->punctuated) return std::nullopt;
  std::string text = range->book + " " + std::to_string(range->chapter) + ":" + std::to_string(range->verse_start) +
                     "-" + std::to_string(range->verse_end);
  auto refs = parse_references(text, NO_CONTEXT, false);
  if (refs.empty() || refs.back().verseEnd != range->verse_end) return std::nullopt;
  return refs.back();
}

std::optional<ScriptureReference> finished_verse_range(std::string_view text, const ReferenceContext& context) {
  const auto found = find_references(text, context, false);
  if (found->references.empty()) return std::nullopt;
  const auto& r = found->references.back();
  if (r.isRelative == true || r.isFuzzyMatch == true || r.book_missing || r.verse_list || !r.verseEnd)
    return std::nullopt;
  // For a run-together number the first verse sits inside the chapter value: 135 less 100 is verse
  // 35, which is then compared with the range's end.
  int64_t e = r.run_together ? r.chapter - 100 : r.verseStart;
  int64_t d = *r.verseEnd;
  // An end of 100 or a round ten could still be lengthened by the next word, so "John 3:16-30
  // today" is not taken as finished. Ends not past the start and spans over 175 are refused as
  // well.
  if (d == 100 || e >= d || d - e > 175 || is_open_tens(d)) return std::nullopt;
  auto words = cleaned_words_after(found->normalized, r.end);
  // A following word is required as proof that the speaker has moved on; "John 3:16-18" at the
  // very end of the text is not finished yet. The word must not itself extend the range, so "and",
  // "to" or another number also refuse it.
  if (words.empty()) return std::nullopt;
  const std::string& next = words.front();
  if (is_connector_word(next) || is_one_of(next, {"to", "or", "thru", "till", "until", "through"}) ||
      parse_number_word(next) > 0 || has_ascii_digit(next))
    return std::nullopt;
  return r.reference();
}

// Only numbers above 100 qualify: "Mark 135 to 37" does, "Mark 100 to 37" does not.
bool has_run_together_number(std::string_view text) {
  auto m = RUN_TOGETHER_RANGE_PATTERN->find(trim_unicode_space(text));
  return m && parse_number_word(m->text_or_empty("n")) > 100;
}

namespace {

bool is_range_word(std::string_view w) { return is_one_of(w, {"to", "through", "thru", "till", "until"}); }

// An opening without `end` is still valid: the range word was heard and its number has not come.
// Callers that need the number must test for it.
struct RangeOpening {
  std::optional<int64_t> end;  // the number after the range word
  bool may_grow = false;       // the number ends the text and is a ten or 100
  size_t end_offset = 0;       // where the number ends in the words read
};

// "through", "up to 26", "thru verse twenty six": a range word first, then
// nothing, "verse" or a number; anything else is no range.
std::optional<RangeOpening> range_opening(std::string_view next) {
  const std::string n = normalize_spoken_numbers(next);
  auto words = split_unicode_space(n);
  size_t i = 0;
  // Gives an empty string past the last word, so the optional words can be tested in turn without
  // a bounds check at each step.
  auto word = [&](size_t k) { return k < words.size() ? clean_word(words[k]) : std::string(); };
  if (word(i) == "up" || word(i) == "down") ++i;
  if (!is_range_word(word(i))) return std::nullopt;
  ++i;
  if (word(i) == "verse" || word(i) == "verses") ++i;
  RangeOpening out;
  if (i >= words.size()) return out;
  const int64_t v = parse_number_word(word(i));
  // Something other than a number after the range word means ordinary speech, as in "to be
  // honest".
  if (v < 1) return std::nullopt;
  out.end = v;
  // Works because the words are views into `n`. The offset counts bytes of the normalised text, so
  // a caller must apply it to the same text normalised again, not to the raw one.
  out.end_offset = static_cast<size_t>(words[i].data() + words[i].size() - n.data());
  const bool last = i + 1 == words.size();
  const bool punctuated = !words[i].empty() && !std::isalnum(static_cast<unsigned char>(words[i].back()));
  // "through twenty" at the very end may become "twenty four" and has to wait. A mark after it
  // ("twenty.") or another word settles the number.
  out.may_grow = last && !punctuated && (is_open_tens(v) || v == 100);
  return out;
}

}  // namespace

std::optional<VerseAtEnd> verse_at_text_end(std::string_view text) {
  const auto found = find_references(text, NO_CONTEXT, false);
  if (found->references.empty()) return std::nullopt;
  const auto& r = found->references.back();
  if (r.verseEnd || r.chapter_only || r.book_missing || r.verse_list || r.which_verses || r.isRelative == true)
    return std::nullopt;
  // Any word after the verse means the speaker went on, so "John 3:16 says" cannot be extended by
  // a later "through 18".
  if (!cleaned_words_after(found->normalized, r.end).empty()) return std::nullopt;
  // The span opens with its lead-in ("read Numbers 6:24"); the book's own
  // words start where the heard name does.
  size_t start = r.start;
  if (r.matchedInput && !r.matchedInput->empty()) {
    const std::string span = ascii_lower(std::string_view(found->normalized).substr(r.start, r.end - r.start));
    // The last occurrence of the heard name is taken, both sides lowered in ASCII so that byte
    // offsets stay the same. If the name is not in the span, the start of the whole span is kept.
    if (size_t at = span.rfind(ascii_lower(*r.matchedInput)); at != std::string::npos) start += at;
  }
  return VerseAtEnd{r.reference(), found->normalized, start};
}

// Unlike find_relative_reference, this needs no number yet, so "through" alone is enough to hold
// the two texts together.
bool continues_verse_range(std::string_view previous, std::string_view next) {
  auto opening = range_opening(next);
  return opening && verse_at_text_end(previous).has_value();
}

bool ends_with_range_word(std::string_view text) {
  auto last = edge_word(text, true);
  if (!last || !is_range_word(*last)) return false;
  std::string_view t = trim_end_unicode_space(text);
  const size_t cut = t.find_last_of(" \t\n");
  if (cut == std::string_view::npos) return false;
  return verse_at_text_end(t.substr(0, cut)).has_value();
}

std::optional<ScriptureReference> find_relative_reference(std::string_view previous_final, std::string_view text) {
  auto opening = range_opening(text);
  if (!opening || !opening->end || opening->may_grow) return std::nullopt;
  auto at_end = verse_at_text_end(previous_final);
  if (!at_end) return std::nullopt;
  ScriptureReference r = at_end->reference;
  auto bm = lookup_book_alias(r.book, false);
  if (!bm) return std::nullopt;
  auto verses = chapter_verse_count(bm->number, r.chapter);
  if (!verses || *opening->end <= r.verseStart || *opening->end > *verses) return std::nullopt;
  r.verseEnd = *opening->end;
  const std::string n = normalize_spoken_numbers(text);
  // Only the words up to the number are added to the record's raw text, in normalised form; in
  // "through eighteen and then" the last two words stay out.
  r.raw += " " + std::string(trim_unicode_space(n.substr(0, opening->end_offset)));
  return r;
}

std::optional<std::string> find_trailing_book_verse(std::string_view context, std::string_view text) {
  if (!find_relative_reference(context, text)) return std::nullopt;
  // Needs no test before use: the successful call above already got a value from the same context.
  auto at_end = verse_at_text_end(context);
  const auto& r = at_end->reference;
  // Keeps the words before the book's name and replaces the rest with the verse written out, so
  // "so we read numbers six twenty four" becomes "so we read Numbers 6:24 " before the new text is
  // added.
  std::string out(at_end->normalized.substr(0, at_end->start));
  out += r.book + " " + std::to_string(r.chapter) + ":" + std::to_string(r.verseStart) + " ";
  out += trim_unicode_space(text);
  return out;
}

}  // namespace vantora::scripture
