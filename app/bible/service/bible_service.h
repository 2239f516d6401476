#pragma once
// The bodies of the Bible query commands. A translation code that begins
// "IMP_" goes to the imported store, every other code to the shipped
// bible.db. Each query takes its own slot's lock only for its own duration,
// so a command never holds two slot locks at once; nothing is cached.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bible/records.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::bible {

inline constexpr int64_t IMPORTED_SORT_ORDER = 9000;
// Longest search text taken (bytes); a longer one is refused, not searched.
inline constexpr size_t MAX_SEARCH_QUERY_BYTES = 1000;
inline constexpr const char* SEARCH_TOO_LONG = "The search text is too long.";

Result<std::vector<std::string>> bible_get_books(state::AppState& state);
// Shipped translations, then the imported ones (an imported-list failure is
// dropped; a shipped-list failure is the answer).
Result<std::vector<TranslationInfo>> bible_get_translations(state::AppState& state);
Result<std::vector<int64_t>> bible_get_chapters(state::AppState& state, std::string_view book,
                                                std::string_view translation);
Result<std::vector<int64_t>> bible_get_verses(state::AppState& state, std::string_view book, int64_t chapter,
                                              std::string_view translation);
// Verse numbers with text (every verse of the chapter when none has text);
// never fails.
std::vector<int64_t> available_verse_numbers(state::AppState& state, std::string_view book, int64_t chapter,
                                             std::string_view translation);
Result<ChapterLoad> bible_load_chapter(state::AppState& state, std::string_view book, int64_t chapter,
                                       std::string_view translation);
Result<std::optional<BibleVerse>> bible_get_verse_text(state::AppState& state, std::string_view book, int64_t chapter,
                                                       int64_t verse, std::string_view translation);
Result<std::vector<BibleVerse>> bible_search_book(state::AppState& state, std::string_view book_query);
Result<std::vector<BibleVerse>> bible_search_phrase(state::AppState& state, std::string_view query,
                                                    std::string_view translation);
Result<std::vector<BibleVerse>> bible_search_text(state::AppState& state, std::string_view query,
                                                  std::string_view translation);
// One verse or range in every translation that has text for it, scored
// against the phrase when one is given.
Result<std::vector<VerseTranslationMatch>> bible_verse_translations(state::AppState& state, std::string_view book,
                                                                    int64_t chapter, int64_t verse_start,
                                                                    std::optional<int64_t> verse_end,
                                                                    std::optional<std::string> phrase);

}  // namespace vantora::bible
