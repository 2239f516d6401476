/*
 * Finds the book and chapter for a list of verses said without them, and can replace the
 * references such a list covers by its runs. A cheap word scan over the normalised text bounds
 * where a list may start, the list pattern runs between those bounds, and the last candidate to
 * pass the checks wins. Its book comes from the words after it, a reference around or before it,
 * or the passage in view. Offsets of lists and references are compared directly, so both must
 * index the normalised text. Missing or conflicting evidence drops the reading.
 */
#include "app/scripture/context_finder.h"

#include <algorithm>
#include <cctype>

#include "app/base/ascii.h"

#include "app/scripture/books.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/finder.h"
#include "app/scripture/normalize.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {

namespace {

// One number or range of a list: "16-18" gives first 16 and last 18, while "5 to the end" gives 5
// for both and sets to_end, as the chapter's length is not looked up here.
struct Item {
  int64_t first = 0;
  int64_t last = 0;
  size_t end = 0;  // within the list text
  bool to_end = false;
  bool has_range_end = false;
  bool comma_joined = false;
};

// Half-open byte range, so neighbours that only touch do not overlap: 3..5 and 5..7 share nothing.
struct Span {
  size_t start = 0, end = 0;
  bool overlaps(size_t s, size_t e) const { return s < end && start < e; }
};

// A list that passed the checks, with its offsets moved into the normalised text. tail_book and
// trailing are never both set, because the trailing book is read only when the tail names no book.
struct AcceptedList {
  std::vector<int64_t> verses;
  bool to_end = false;
  size_t start = 0, end = 0;
  std::optional<int64_t> explicit_chapter;
  std::optional<Span> tail_book;
  std::optional<TrailingBook> trailing;
  size_t sentence_start = 0;
  bool book_before_colon = false;
};

// Reads items until one breaks the rules and keeps those before it, so "7, 5" yields just 7.
// Numbers must lie in 1..176 and rise strictly, which leaves the expanded verses sorted and free
// of duplicates; the grouping into runs relies on that.
std::vector<Item> read_items(std::string_view list_text) {
  std::vector<Item> items;
  MatchIterator it(*VERSE_RANGE_ITEM_PATTERN, list_text);
  size_t prev_end = 0;
  while (auto m = it.next()) {
    if (!items.empty() && items.back().to_end) break;
    Item item;
    item.first = parse_number_word(m->text_or_empty("a"));
    if (item.first < 1 || item.first > 176 || (!items.empty() && item.first <= items.back().last)) break;
    if (m->has("end")) {
      item.to_end = true;
      item.last = item.first;
    } else {
      item.last = m->has("b") ? parse_number_word(m->text_or_empty("b")) : item.first;
      // A range that runs backwards is dropped whole, its first number included, and ends the
      // list.
      if (item.last < item.first || item.last > 176) break;
    }
    item.has_range_end = m->has("b");
    // Compares the text between the two items, so the first item, with nothing before it, is never
    // comma-joined.
    item.comma_joined =
        !items.empty() && COMMA_ONLY_PATTERN->is_match(list_text.substr(prev_end, m->start() - prev_end));
    item.end = m->end();
    prev_end = m->end();
    items.push_back(item);
  }
  return items;
}

bool is_comma_joined_single(const Item& i) { return !i.has_range_end && !i.to_end && i.comma_joined; }

// Number and End prove that a list is there, Joining lets the look go on to the next word, and
// Other ends it.
enum class ListWord { Number, End, Joining, Other };

// How a list's search reads one word (a maximal run of word bytes).
ListWord list_word(std::string_view word) {
  // Digits of any length count here; the range check is left to read_items, so "verse 200 and 201"
  // passes this look and is dropped there. An empty word would count too, but the callers pass at
  // least one byte.
  if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return ListWord::Number;
  // Longer than every number word and joining word: only its start is read.
  char buffer[16];
  const size_t kept = std::min(word.size(), sizeof buffer);
  for (size_t k = 0; k < kept; ++k) buffer[k] = base::ascii_lower(word[k]);
  const std::string_view lowered(buffer, kept);
  // "the end" may run on into a longer word ("to the endless"): the pattern
  // asks for no boundary after it.
  if (lowered.substr(0, 3) == "end") return ListWord::End;
  // From here the whole word has to match, so one cut to fit the buffer cannot be a number or
  // joining word.
  if (kept < word.size()) return ListWord::Other;
  if (number_word_value(lowered)) return ListWord::Number;
  // Separators, range words, verse words, "of the chapter".
  static constexpr std::string_view JOINING[] = {"and",   "up", "down", "to",  "through", "thru",   "till", "until",
                                                 "verse", "vs", "v",    "the", "of",      "chapter"};
  return std::find(std::begin(JOINING), std::end(JOINING), lowered) != std::end(JOINING) ? ListWord::Joining
                                                                                          : ListWord::Other;
}

}  // namespace

// A list is read only when it names two verses or runs to the end, so its
// match holds, right after "verse" or "N:", a number, then a second number
// or "the end", with nothing between but separators and joining words.
// Every word of a match is one of those or a number, and the pattern puts a
// boundary after each number and a separator before it: so these words,
// read from every such start, miss no list the search would accept. No
// match that starts before the first of them reaches it: its words would
// have made an earlier start one.
std::optional<ListStarts> verse_list_starts(std::string_view normalized) {
  // Beyond ASCII a letter may fold onto one of a number word's, and a
  // space or dash take other forms: such text is searched whole.
  if (ascii_prefix_length(normalized) != normalized.size()) return ListStarts{0, normalized.size()};
  const std::string_view& n = normalized;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto word_end = [&](size_t i) {
    while (i < n.size() && base::is_ascii_word_char(n[i])) ++i;
    return i;
  };
  auto next_word = [&](size_t i) {
    while (i < n.size() && !base::is_ascii_word_char(n[i])) ++i;
    return i;
  };
  std::optional<ListStarts> starts;
  // Traced on "John 3:16 and 18": the colon at 6 has a digit before it, so number and match are 7;
  // "16" is a number, "and" is skipped, "18" is the second number, and first and last both become
  // 7.
  for (size_t p = 0; p < n.size(); ++p) {
    size_t number = 0;  // where the list's first number would stand
    size_t match = 0;   // where its match would start
    if (n[p] == ':') {
      // The digit must touch the colon, and the number must touch it on the other side, so "3 :
      // 16" starts no list.
      if (p == 0 || !digit(n[p - 1])) continue;
      number = match = p + 1;
    } else if ((n[p] | 0x20) == 'v' && (p == 0 || !base::is_ascii_word_char(n[p - 1]))) {
      const size_t e = word_end(p);
      const std::string_view w = n.substr(p, e - p);
      // The plural needs no entry, since normalising has already turned "verses" into "verse".
      if (!base::equal_ignoring_ascii_case(w, "v") && !base::equal_ignoring_ascii_case(w, "vs") &&
          !base::equal_ignoring_ascii_case(w, "verse"))
        continue;
      // Punctuation is skipped, which lets "v. 3" through; the match still starts at the verse
      // word and not at the number.
      number = next_word(e);
      match = p;
    } else {
      continue;
    }
    if (number >= n.size() || !base::is_ascii_word_char(n[number])) continue;
    size_t e = word_end(number);
    if (list_word(n.substr(number, e - number)) != ListWord::Number) continue;
    for (size_t w = next_word(e); w < n.size(); w = next_word(e)) {
      e = word_end(w);
      const ListWord kind = list_word(n.substr(w, e - w));
      if (kind == ListWord::Number || kind == ListWord::End) {
        // The first start is kept and the last one moves on: in "verse 3 and verse 5 and 7" the
        // starts are 0 and 12, and both stay within the bounds.
        if (!starts) starts = ListStarts{match, match};
        starts->last = match;
        break;
      }
      if (kind == ListWord::Other) break;
    }
  }
  return starts;
}

namespace {

size_t count_matches(const ScripturePattern& p, std::string_view text) {
  size_t n = 0;
  MatchIterator it(p, text);
  while (it.next()) ++n;
  return n;
}

// Turns a match of the list pattern into a list, or gives nothing when it is too short, has no
// usable verse word or book before it, or is followed by words that speak against it. Strict mode
// asks for more evidence when no known tail follows the list.
std::optional<AcceptedList> accept_list(const std::string& n, const Captures& list, bool strict) {
  std::string_view list_text = list.whole();
  size_t ls = list.start();
  auto items = read_items(list_text);
  if (items.empty()) return std::nullopt;
  // The end is that of the last item kept, not of the match, so numbers read_items refused belong
  // to the text after the list.
  size_t list_end = ls + items.back().end;
  std::string_view rest = std::string_view(n).substr(list_end);
  AcceptedList a;
  for (const auto& i : items)
    for (int64_t v = i.first; v <= i.last; ++v) a.verses.push_back(v);
  if (a.verses.size() < 2 && !items.back().to_end) return std::nullopt;  // a single verse is the finder's
  // What follows the list is read only for a list (most "verse N" are one
  // verse, and the book names make this the dearest pattern here).
  auto tail = LIST_TAIL_PATTERN->find(rest);
  // Without a tail, two or more single numbers hanging on commas at the end of the list, as in
  // "verse 3, 5, 7 we read", are too weak for strict mode.
  if (strict && is_comma_joined_single(items.back())) {
    bool before_is_single = items.size() >= 2 && is_comma_joined_single(items[items.size() - 2]);
    if (!tail && before_is_single) return std::nullopt;
  }

  std::string_view up_to_end = std::string_view(n).substr(ls, list_end - ls);
  // A list with no verse word must follow "N:" and a book with its chapter, so "in 3:16 and 18" is
  // refused. One at the very start of the text has nothing before it to check.
  if (!VERSE_WORD_PATTERN->is_match(up_to_end) && ls != 0) {
    if (n[ls - 1] != ':') return std::nullopt;
    // Only the last 64 bytes before the list are searched for the book. The cut may land inside a
    // UTF-8 sequence, so it moves forward to the next character.
    size_t ws = ls > 64 ? ls - 64 : 0;
    while (!is_char_boundary(n, ws)) ++ws;
    auto m = BOOK_CHAPTER_COLON_AT_END_PATTERN->find(std::string_view(n).substr(ws, ls - ws));
    if (!m || is_risky_alias(m->text_or_empty("book"))) return std::nullopt;
    a.book_before_colon = true;
  }
  // Strict mode refuses "verse 3 to the end we read" until the chapter is mentioned, and "verse 3
  // and 5 we read" until "verse" is said twice. Ranges and lists of three or more verses pass this
  // check.
  if (strict && !tail) {
    if (items.back().to_end) {
      if (!CHAPTER_WORD_PATTERN->is_match(list_text)) return std::nullopt;
    } else if (a.verses.size() == 2 &&
               std::none_of(items.begin(), items.end(), [](const Item& i) { return i.has_range_end; })) {
      if (count_matches(*VERSE_WORD_PATTERN, list_text) < 2) return std::nullopt;
    }
  }
  // A tail that already names a chapter or book settles the matter, so the phrase after the list
  // is not read a second time as a trailing book.
  bool tail_names = tail && (tail->has("chapter") || tail->has("book") || tail->has("same"));
  if (!tail_names) {
    TrailingBook tb = read_trailing_book(rest);
    if (tb.kind == TrailingBook::Kind::Refused) return std::nullopt;
    if (tb.kind == TrailingBook::Kind::Found) {
      // The book was found in the text after the list, so its offsets are shifted by the list's
      // end.
      tb.start += list_end;
      tb.end += list_end;
      a.trailing = tb;
    }
  }
  a.to_end = items.back().to_end;
  a.start = ls;
  a.end = list_end;
  if (tail && tail->has("chapter")) {
    a.explicit_chapter = parse_number_word(tail->text_or_empty("chapter"));
  } else if (auto m = END_OF_CHAPTER_PATTERN->find(list_text)) {
    a.explicit_chapter = parse_number_word(m->text_or_empty("chapter"));
  }
  if (tail && tail->has("book")) {
    auto g = tail->group("book");
    a.tail_book = Span{list_end + g->start, list_end + g->end};
  }
  // Walks back to the nearest sentence mark and keeps the position after it: in "John 3:16. Now
  // verse 4 and 6" that is 10. With no mark it stays 0, and the search for a book covers the text
  // from its start.
  for (size_t i = ls; i > 0; --i)
    if (n[i - 1] == '.' || n[i - 1] == '!' || n[i - 1] == '?') {
      a.sentence_start = i;
      break;
    }
  return a;
}

}  // namespace

// NoBook leaves the list to be placed by other evidence, while Refused makes accept_list reject
// it: the phrase points somewhere this reading cannot follow.
TrailingBook read_trailing_book(std::string_view text) {
  auto m = PREPOSITION_BOOK_START_PATTERN->find(text);
  if (!m) return {};
  auto book = m->group("book");
  if (!book) return {TrailingBook::Kind::Refused, {}, 0, 0};
  std::string_view heard = m->text_or_empty("book");
  std::string_view rest = text.substr(book->end);
  // An alias that could be an ordinary word counts as a book only where the reference ends right
  // after it.
  if (is_risky_alias(heard) && !REFERENCE_END_PATTERN->is_match(rest)) return {};
  if (equal_ignoring_ascii_case(m->text_or_empty("prep"), "in") && is_language_word(heard) &&
      !CHAPTER_OR_DIGIT_NEXT_PATTERN->is_match(rest))
    return {};  // "in Hebrew" names a language
  auto bm = lookup_book_alias(heard, false);
  // A book of several chapters does not say which one is meant, and a chapter or digit after the
  // name makes it a fuller reference, so " of John" and " of Jude 1" are both refused.
  if (!bm || !bm->single_chapter || CHAPTER_OR_DIGIT_NEXT_PATTERN->is_match(rest))
    return {TrailingBook::Kind::Refused, {}, 0, 0};
  return {TrailingBook::Kind::Found, bm->book, book->start, book->end};
}

namespace {

// `n` is `text` normalised.
std::optional<ContextReference> find_with_context(std::string_view text, const std::string& n,
                                                  const std::optional<PreviousReference>& previous, bool strict) {
  // Comes before the pattern and the reference finder, so text without a possible list pays for
  // neither.
  const auto starts = verse_list_starts(n);
  if (!starts) return std::nullopt;
  std::optional<AcceptedList> accepted;
  MatchIterator it(*VERSE_LIST_PATTERN, n);
  it.skip_to(starts->first);
  // last is itself a possible start, and the added one keeps it inside the search.
  it.end_before(starts->last + 1);
  while (auto list = it.next())
    if (auto a = accept_list(n, *list, strict)) accepted = std::move(a);
  if (!accepted) return std::nullopt;
  const AcceptedList& a = *accepted;

  ReferenceContext ctx;
  if (previous) ctx = ReferenceContext{previous->book, previous->chapter};
  const auto found = find_references(text, ctx, false);
  const auto& refs = found->references;
  auto overlapping = [&](const Span& s) -> const ParsedReference* {
    for (const auto& r : refs)
      if (r.isRelative != true && s.overlaps(r.start, r.end)) return &r;
    return nullptr;
  };
  // The reference that lends the list its book and chapter. A book in the tail comes first, then a
  // trailing book, then a reference covering the list's start, then the last one before it.
  const ParsedReference* anchor = nullptr;
  bool anchor_before = false;
  if (a.tail_book) {
    anchor = overlapping(*a.tail_book);
    // The tail named a book but the finder read no reference there, so no other book is put in its
    // place.
    if (!anchor) return std::nullopt;
  } else if (a.trailing) {
    anchor = overlapping(Span{a.trailing->start, a.trailing->end});
  } else {
    for (const auto& r : refs)
      if (r.isRelative != true && r.start <= a.start && a.start < std::max(r.end, r.start + 1)) {
        anchor = &r;
        break;
      }
    if (!anchor) {
      // The list has its own book before the colon; borrowing an earlier reference would give it
      // the wrong one.
      if (a.book_before_colon) return std::nullopt;
      for (const auto& r : refs)
        if (r.isRelative != true && r.start < a.start) anchor = &r;
      anchor_before = anchor != nullptr;
    }
  }

  ContextReference out;
  int64_t chapter = 0;
  // An anchor without a book has nothing to lend, and the passage in view is not used instead.
  if (anchor && anchor->book_missing) return std::nullopt;
  if (a.trailing) {
    out.book = a.trailing->book;
    chapter = 1;
  } else if (anchor) {
    out.book = anchor->book;
    chapter = anchor->chapter;
    if (anchor_before) {
      // A chapter said between the anchor and the list is newer than the anchor's. The position
      // check keeps the anchor's own words from being read again.
      if (auto said = chapter_at_end(n, a.start); said && said->first >= anchor->end) chapter = said->second;
    }
  } else {
    // With no anchor, a book named alone earlier in the sentence decides. A one-chapter book gives
    // chapter 1; another book is accepted only if it is the one in view, since its chapter is
    // otherwise unknown.
    auto mention = last_book_without_chapter(std::string_view(n).substr(a.sentence_start, a.start - a.sentence_start));
    if (mention && mention->single_chapter) {
      out.book = mention->book;
      chapter = 1;
    } else if (previous && (!mention || equal_ignoring_ascii_case(mention->book, previous->book))) {
      out.book = previous->book;
      chapter = previous->chapter;
      if (auto said = chapter_at_end(n, a.start)) chapter = said->second;
    } else {
      return std::nullopt;
    }
  }
  // A number below 1 is passed over, which leaves the chapter found from the context.
  if (a.explicit_chapter && *a.explicit_chapter >= 1) chapter = *a.explicit_chapter;

  // A reference named later in the utterance must agree with the list.
  for (const auto& r : refs) {
    if (r.start < a.end) continue;
    if (a.tail_book && a.tail_book->overlaps(r.start, r.end)) continue;
    if (a.trailing && Span{a.trailing->start, a.trailing->end}.overlaps(r.start, r.end)) continue;
    // In "verse 3 and 5, then Romans 8:28" verse 28 is not in the list, so the whole reading is
    // dropped. A relative reference has to agree on the verse alone, others on book and chapter
    // too.
    bool named = std::find(a.verses.begin(), a.verses.end(), r.verseStart) != a.verses.end();
    if (!named) return std::nullopt;
    if (r.isRelative != true && (!equal_ignoring_ascii_case(r.book, out.book) || r.chapter != chapter))
      return std::nullopt;
  }
  out.verses = a.verses;
  out.chapter = chapter;
  out.start = a.start;
  out.end = a.end;
  out.to_end = a.to_end;
  return out;
}

}  // namespace

std::optional<ContextReference> find_references_with_context(std::string_view text,
                                                             const std::optional<PreviousReference>& previous,
                                                             bool strict) {
  return find_with_context(text, normalize_spoken_numbers(text), previous, strict);
}

// The result keeps the input order. origin runs parallel to references, so the two must grow
// together.
SpreadReferences spread_verse_lists(std::string_view text, std::vector<ScriptureReference> references,
                                    const std::optional<PreviousReference>& previous) {
  SpreadReferences out;
  // Moves the references away, so callers return at once. The indexes are written first, while the
  // size can still be read.
  auto unchanged = [&] {
    out.origin.resize(references.size());
    for (size_t i = 0; i < references.size(); ++i) out.origin[i] = i;
    out.references = std::move(references);
    return std::move(out);
  };
  if (references.empty()) return unchanged();
  const std::string n = normalize_spoken_numbers(text);
  auto reading = find_with_context(text, n, previous, false);
  if (!reading) return unchanged();
  std::vector<int64_t> verses = reading->verses;
  // Fills in the rest of the chapter, so "Romans 8:5 to the end" becomes 5 to 39. If the book or
  // chapter is not found, just the named verses remain, and a single one leaves the references
  // unchanged.
  if (reading->to_end && !verses.empty())
    if (auto book = lookup_book_alias(reading->book, false))
      if (auto last = chapter_verse_count(book->number, reading->chapter))
        for (int64_t v = verses.back() + 1; v <= *last; ++v) verses.push_back(v);
  if (verses.size() < 2) return unchanged();
  auto listed = [&](int64_t v) { return std::find(verses.begin(), verses.end(), v) != verses.end(); };
  auto covered = [&](const ScriptureReference& r) {
    return equal_ignoring_ascii_case(r.book, reading->book) && r.chapter == reading->chapter && listed(r.verseStart) &&
           (!r.verseEnd || listed(*r.verseEnd));
  };
  size_t first = references.size();
  for (size_t i = 0; i < references.size(); ++i)
    if (covered(references[i])) {
      first = i;
      break;
    }
  // No reference matches the list, so there is no place to put its runs and no model to copy.
  if (first == references.size()) return unchanged();
  const ScriptureReference model = references[first];
  std::vector<ScriptureReference> runs;
  // Each pass takes the longest stretch of consecutive verses: 28, 29, 30, 35 gives 28-30 and then
  // 35, which has no verseEnd.
  for (size_t i = 0; i < verses.size();) {
    size_t j = i + 1;
    while (j < verses.size() && verses[j] == verses[j - 1] + 1) ++j;
    // Other fields come from the first covered reference. Its verseEnd is cleared because the
    // model may have been a range.
    ScriptureReference r = model;
    r.verseStart = verses[i];
    r.verseEnd.reset();
    if (j - i > 1) r.verseEnd = verses[j - 1];
    std::vector<uint64_t> run(verses.begin() + static_cast<std::ptrdiff_t>(i),
                              verses.begin() + static_cast<std::ptrdiff_t>(j));
    r.raw = join_verse_numbers(r.book, static_cast<uint64_t>(r.chapter), run);
    runs.push_back(std::move(r));
    i = j;
  }
  // The runs go in before the first covered reference, which is then skipped with the other
  // covered ones. The test reads the reference before it is moved from.
  for (size_t i = 0; i < references.size(); ++i) {
    if (i == first)
      for (auto& r : runs) {
        out.references.push_back(r);
        out.origin.push_back(SpreadReferences::NEW_REFERENCE);
      }
    if (covered(references[i])) continue;
    out.references.push_back(std::move(references[i]));
    out.origin.push_back(i);
  }
  // At least two verses mean at least one run was added, so origin has a last element to read.
  out.list_ends_text =
      out.origin.back() == SpreadReferences::NEW_REFERENCE && only_connectors_follow(n, reading->end);
  return out;
}

}  // namespace vantora::scripture
