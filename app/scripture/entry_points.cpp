/*
 * Answers small questions about spoken text in two ways: some functions filter or probe the
 * finder's records, others run a pattern and check what it captured. One merely formats a label.
 * No state is kept here between calls, though the finder remembers recent answers per thread.
 */
#include "app/scripture/entry_points.h"

#include "app/scripture/normalize.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {

std::vector<ScriptureReference> parse_references(std::string_view text, const ReferenceContext& context,
                                                 bool allow_book_prefix) {
  std::vector<ScriptureReference> out;
  const auto found = find_references(text, context, allow_book_prefix);
  for (const auto& r : found->references)
    if (!r.non_book_of_phrase) out.push_back(r.reference());
  return out;
}

std::optional<std::string> parse_reference_query(std::string_view text) {
  std::string n = normalize_spoken_numbers(text);
  auto m = BOOK_AT_END_PATTERN->find(n);
  if (!m) return std::nullopt;
  auto group = m->group("book");
  if (!group) return std::nullopt;
  auto bm = lookup_book_alias(m->text_or_empty("book"), false);
  if (!bm) return std::nullopt;
  // The book is tried out as a full reference: "Let us go to Daniel" becomes "Daniel chapter 1
  // verse 1". Cutting at the book drops earlier words that might hold references of their own.
  std::string q = n.substr(group->start) + " chapter 1 verse 1";
  auto refs = parse_references(q, ReferenceContext{}, false);
  if (refs.empty()) return std::nullopt;
  const ScriptureReference& r = refs.back();
  if (r.chapter != 1 || r.verseStart != 1 || r.isRelative == true) return std::nullopt;
  // Chapter 1 and verse 1 can also be defaults, as when the finder gives a bare chapter verse 1.
  // The added words in the raw text show that they were read.
  if (ascii_lower(r.raw).find("chapter 1") == std::string::npos) return std::nullopt;
  if (!equal_ignoring_ascii_case(r.book, bm->book)) return std::nullopt;
  return r.book;
}

bool has_bookless_chapter_verse(std::string_view text, const ReferenceContext& context) {
  const auto found = find_references(text, context, false);
  for (const auto& r : found->references)
    if (r.non_book_of_phrase) return true;
  return false;
}

std::string join_verse_numbers(std::string_view book, uint64_t chapter, const std::vector<uint64_t>& verses) {
  std::string joined;
  // Each pass takes one run of consecutive numbers: for 16, 17, 18, 20, j stops at 18 and "16-18"
  // is written, then i moves to 20. The order given is kept, so 5, 4 stays "5, 4".
  for (size_t i = 0; i < verses.size();) {
    size_t j = i;
    while (j + 1 < verses.size() && verses[j + 1] == verses[j] + 1) ++j;
    if (!joined.empty()) joined += ", ";
    joined += std::to_string(verses[i]);
    if (j > i) joined += "-" + std::to_string(verses[j]);
    i = j + 1;
  }
  return std::string(book) + " " + std::to_string(chapter) + ":" + joined;
}

std::optional<BookMatch> last_book_without_chapter(std::string_view text) {
  std::optional<std::string> remembered;
  MatchIterator it(*BOOK_MENTION_PATTERN, text);
  while (auto caps = it.next()) {
    auto book = caps->group("book");
    if (!book) continue;
    std::string_view heard = caps->text_or_empty("book");
    if (is_risky_alias(heard) || is_roman_or_hebrew(heard)) continue;
    if (CHAPTER_OR_DIGIT_NEXT_PATTERN->is_match(text.substr(book->end))) continue;
    // A later mention replaces an earlier one; a mention skipped above leaves the earlier one
    // standing.
    remembered = std::string(heard);
  }
  if (!remembered) return std::nullopt;
  return lookup_book_alias(*remembered, false);
}

std::optional<std::pair<size_t, int64_t>> chapter_at_end(std::string_view text, size_t end) {
  // An `end` past the text is clamped. The prefix starts at 0, so the match's start is also an
  // offset into `text`.
  auto m = CHAPTER_AT_END_PATTERN->find(text.substr(0, std::min(end, text.size())));
  if (!m) return std::nullopt;
  int64_t c = parse_number_word(m->text_or_empty("chapter"));
  if (c < 1) return std::nullopt;
  return std::make_pair(m->start(), c);
}

namespace {
bool names_source(const std::optional<Captures>& m) {
  if (!m) return false;
  std::string_view b = m->text_or_empty("b");
  // Names of three letters or fewer do not count, so "Job" is no source.
  return b.size() > 3 && !equal_ignoring_ascii_case(b, "some");
}
}  // namespace

bool mentions_book_in_context(std::string_view text) {
  auto first = BOOK_AFTER_PREPOSITION_PATTERN->find(text);
  if (names_source(first)) return true;
  return names_source(BOOK_SPEAKS_PATTERN->find(text));
}

}  // namespace vantora::scripture
