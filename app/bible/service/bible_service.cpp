/*
 * Answers book, chapter, verse and search requests by choosing between two stores, both reached
 * through the AppState passed in. Codes accepted by is_imported_code are read from the imported
 * texts by book number, and the rest from the Bible database by book name. The number comes from
 * the Bible database too, so an imported read resolves the book there first and answers empty when
 * it gets none. Searches check the query's size before handing it on. The verse comparison walks
 * the merged translation list and reads each entry from its own store.
 */
#include "app/bible/service/bible_service.h"

#include <map>

#include "app/bible/imported.h"
#include "app/bible/ranking.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"
#include "app/state/bible_slots.h"
#include "app/state/imported_slot.h"

namespace vantora::bible {

using state::AppState;

namespace {

// The book lookup for an imported code: a failed lookup counts as no book.
std::optional<int64_t> imported_book(AppState& state, std::string_view book) {
  auto number = state::bible_db_book_number(state, book);
  // The error is dropped, so callers cannot tell a failed lookup from an unknown book.
  if (!number) return std::nullopt;
  return *number;
}

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

Result<void> check_query_size(std::string_view query) {
  // The limit counts bytes, not characters: an "é" in UTF-8 takes two. A query of exactly the
  // limit passes.
  if (query.size() > MAX_SEARCH_QUERY_BYTES) return fail(AppError::invalid_input(SEARCH_TOO_LONG));
  return {};
}

std::string join_spaced(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // The space depends on what is already gathered, not on position: a leading empty part adds
    // none, but one after text does, so {"", "a", "", "b"} gives "a", two spaces, "b".
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> bible_get_books(AppState& state) { return state::bible_db_get_books(state); }

Result<std::vector<TranslationInfo>> bible_get_translations(AppState& state) {
  auto list = TRY(state::bible_db_list_translations(state));
  // A failure here leaves the database's translations standing alone, while a failure of the
  // database list above ends the call.
  if (auto imported = state::imported_db_list(state)) {
    for (const auto& t : *imported)
      list.push_back(TranslationInfo{t.code, t.full_name, std::nullopt, false, true, IMPORTED_SORT_ORDER, true,
                                     t.abbreviation});
  }
  return list;
}

Result<std::vector<int64_t>> bible_get_chapters(AppState& state, std::string_view book, std::string_view translation) {
  // The translation is not passed on, so every database translation gets the same chapters.
  if (!is_imported_code(translation)) return state::bible_db_get_chapters(state, book);
  auto number = imported_book(state, book);
  if (!number) return std::vector<int64_t>{};
  return state::imported_db_get_chapters(state, translation, *number);
}

Result<std::vector<int64_t>> bible_get_verses(AppState& state, std::string_view book, int64_t chapter,
                                              std::string_view translation) {
  if (!is_imported_code(translation)) return state::bible_db_chapter_verse_numbers(state, book, chapter);
  auto number = imported_book(state, book);
  if (!number) return std::vector<int64_t>{};
  return state::imported_db_get_verses(state, translation, *number, chapter);
}

std::vector<int64_t> available_verse_numbers(AppState& state, std::string_view book, int64_t chapter,
                                             std::string_view translation) {
  if (is_imported_code(translation)) {
    auto number = imported_book(state, book);
    if (!number) return {};
    return state::imported_db_verse_numbers(state, translation, *number, chapter).value_or(std::vector<int64_t>{});
  }
  // Verses that have text in this translation are preferred. When that lookup fails or finds none,
  // the numbers asked for without a translation stand in, and a second failure gives an empty
  // list.
  auto with_text = state::bible_db_verses_with_text(state, book, chapter, translation);
  if (with_text && !with_text->empty()) return std::move(*with_text);
  return state::bible_db_verse_numbers(state, book, chapter).value_or(std::vector<int64_t>{});
}

Result<ChapterLoad> bible_load_chapter(AppState& state, std::string_view book, int64_t chapter,
                                       std::string_view translation) {
  ChapterLoad load;
  if (is_imported_code(translation)) {
    auto number = imported_book(state, book);
    if (!number) return load;
    // An imported read passes its error on, whereas the database reads below turn a failure into
    // an empty list.
    for (auto& [verse, text] : TRY(state::imported_db_load_chapter(state, translation, *number, chapter)))
      load.verses.push_back(ChapterVerse{chapter, verse, std::move(text)});
    return load;
  }
  auto numbers = state::bible_db_chapter_verse_numbers(state, book, chapter).value_or(std::vector<int64_t>{});
  auto rows = state::bible_db_load_chapter(state, book, chapter, translation).value_or(std::vector<BibleVerse>{});
  std::map<int64_t, std::string> texts;
  for (auto& r : rows) texts[r.verse] = std::move(r.text);
  // The numbers decide which verses appear and in what order. With numbers 1, 2, 3 and texts for 1
  // and 3, verse 2 is still listed, with an empty text; a text whose number is not listed is left
  // out.
  for (int64_t n : numbers) {
    auto it = texts.find(n);
    load.verses.push_back(ChapterVerse{chapter, n, it == texts.end() ? std::string() : it->second});
  }
  return load;
}

Result<std::optional<BibleVerse>> bible_get_verse_text(AppState& state, std::string_view book, int64_t chapter,
                                                       int64_t verse, std::string_view translation) {
  if (!is_imported_code(translation)) {
    auto found = state::bible_db_get_verse_text(state, book, chapter, verse, translation);
    // A failed database lookup is answered as no verse, not as an error.
    if (!found) return std::optional<BibleVerse>{};
    return std::move(*found);
  }
  auto number = imported_book(state, book);
  if (!number) return std::optional<BibleVerse>{};
  auto text = TRY(state::imported_db_get_verse_text(state, translation, *number, chapter, verse));
  if (!text) return std::optional<BibleVerse>{};
  return std::optional<BibleVerse>(
      BibleVerse{std::string(book), chapter, verse, std::move(*text), std::string(translation)});
}

Result<std::vector<BibleVerse>> bible_search_book(AppState& state, std::string_view book_query) {
  TRY(check_query_size(book_query));
  return state::search_bible_db_search_book(state, book_query);
}

Result<std::vector<BibleVerse>> bible_search_phrase(AppState& state, std::string_view query,
                                                    std::string_view translation) {
  // This comes before the size check, so an imported code answers empty even for an oversized
  // query.
  if (is_imported_code(translation)) return std::vector<BibleVerse>{};
  TRY(check_query_size(query));
  return state::search_bible_db_search_phrase(state, query, translation);
}

Result<std::vector<BibleVerse>> bible_search_text(AppState& state, std::string_view query,
                                                  std::string_view translation) {
  TRY(check_query_size(query));
  return state::search_bible_db_search_text(state, query, translation);
}

Result<std::vector<VerseTranslationMatch>> bible_verse_translations(AppState& state, std::string_view book,
                                                                    int64_t chapter, int64_t verse_start,
                                                                    std::optional<int64_t> verse_end,
                                                                    std::optional<std::string> phrase) {
  // A missing end, or one before the start, means a single verse: 16 to 18 stays so, but 16 to 12
  // becomes 16 alone.
  int64_t last = verse_end && *verse_end >= verse_start ? *verse_end : verse_start;
  auto translations = TRY(bible_get_translations(state));
  std::optional<int64_t> book_number = imported_book(state, book);
  std::vector<VerseTranslationMatch> matches;
  for (const TranslationInfo& t : translations) {
    std::string label = t.abbreviation && !is_blank(*t.abbreviation) ? *t.abbreviation : t.code;
    std::vector<std::string> texts;
    if (t.is_imported) {
      if (!book_number) continue;
      // The verses the Bible has within the range, each exactly once: one
      // read of the chapter rather than one per asked verse number, so a
      // huge range costs no more than the chapter.
      auto rows = state::imported_db_load_chapter(state, t.code, *book_number, chapter);
      // From here on a failed read drops only this translation, and the others are still compared.
      if (!rows) continue;
      for (auto& [verse, text] : *rows)
        if (verse >= verse_start && verse <= last) texts.push_back(std::move(text));
    } else {
      auto rows = state::bible_db_verse_translations(state, book, chapter, verse_start, last, t.code);
      if (!rows) continue;
      for (auto& r : *rows) texts.push_back(std::move(r.text));
    }
    std::string text = join_spaced(texts);
    // Tested after joining, so a translation is left out only when the whole range is blank; one
    // that has part of the range is kept with what it has.
    if (is_blank(text)) continue;
    matches.push_back(VerseTranslationMatch{t.code, label, std::move(text), t.is_imported, std::nullopt});
  }
  // Without a phrase the matches keep the order of the translation list.
  if (phrase && !is_blank(*phrase)) rank_verse_translations(matches, *phrase);
  return matches;
}

}  // namespace vantora::bible
