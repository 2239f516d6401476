#pragma once
// The units of work on the three shipped-Bible slots: each takes its slot's
// lock (opening bible.db on first use), runs one Bible query and answers its
// result. Works that also need the scripture engine are written by their
// callers with with_bible_db and the engine's sub-state, in that lock order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bible/records.h"
#include "app/bible/search.h"
#include "app/shell/error.h"

namespace vantora::state {

class AppState;

// with_bible_db, no work: opens the slot (the start-up warm-up).
Result<void> bible_db_open(AppState& state);

Result<std::vector<int64_t>> bible_db_chapter_verse_numbers(AppState& state, std::string_view book, int64_t chapter);
Result<std::vector<bible::BibleVerse>> bible_db_load_chapter(AppState& state, std::string_view book, int64_t chapter,
                                                             std::string_view translation);
Result<std::optional<bible::BibleVerse>> bible_db_get_verse_text(AppState& state, std::string_view book,
                                                                 int64_t chapter, int64_t verse,
                                                                 std::string_view translation);
Result<std::vector<bible::BibleVerse>> bible_db_verse_translations(AppState& state, std::string_view book,
                                                                   int64_t chapter, int64_t first, int64_t last,
                                                                   std::string_view translation);
Result<std::optional<int64_t>> bible_db_book_number(AppState& state, std::string_view book);
Result<std::vector<std::string>> bible_db_get_books(AppState& state);
Result<std::vector<int64_t>> bible_db_verse_numbers(AppState& state, std::string_view book, int64_t chapter);
Result<std::vector<int64_t>> bible_db_verses_with_text(AppState& state, std::string_view book, int64_t chapter,
                                                       std::string_view translation);
Result<std::vector<int64_t>> bible_db_get_chapters(AppState& state, std::string_view book);
Result<std::vector<bible::TranslationInfo>> bible_db_list_translations(AppState& state);
Result<std::optional<int64_t>> bible_db_display_book_number(AppState& state, std::string_view book);
Result<std::vector<bible::BibleVerse>> bible_db_display_verse_translations(AppState& state, std::string_view book,
                                                                           int64_t chapter, int64_t first,
                                                                           int64_t last, std::string_view translation);
// The bounds of live detection and read-along: a query error gives nothing
// (no bound) instead of an error; the slot's own errors are answered.
Result<std::optional<int64_t>> bible_db_read_along_last_verse(AppState& state, std::string_view book,
                                                              int64_t chapter);
Result<std::optional<int64_t>> bible_db_follow_last_verse(AppState& state, std::string_view book, int64_t chapter);
Result<std::optional<int64_t>> bible_db_live_last_chapter(AppState& state, std::string_view book);

// The text of a verse card of social export, and whether the KJV text stood
// in for an empty one. `imported_text` is the text an imported translation
// already gave (nothing when it gave none); unset for a shipped translation.
struct VerseCardText {
  std::string text;
  bool kjv_fallback = false;
};
struct VerseCardRef {
  std::string book;
  int64_t chapter = 0;
  int64_t first_verse = 0;
  std::optional<int64_t> last_verse;
  std::string translation;
};
Result<VerseCardText> bible_db_social_export_verses(AppState& state, const VerseCardRef& ref, bool imported,
                                                    std::optional<std::string> imported_text);

// The search slot: never waits for live detection.
Result<std::vector<bible::BibleVerse>> search_bible_db_search_book(AppState& state, std::string_view book_query);
Result<std::vector<bible::BibleVerse>> search_bible_db_search_text(AppState& state, std::string_view query,
                                                                   std::string_view translation);
Result<std::vector<bible::BibleVerse>> search_bible_db_search_phrase(AppState& state, std::string_view query,
                                                                     std::string_view translation);

// The related-verses slot.
Result<bible::VerseWordStats> related_bible_db_word_counts(AppState& state, const std::vector<std::string>& words,
                                                           std::string_view translation);

}  // namespace vantora::state
