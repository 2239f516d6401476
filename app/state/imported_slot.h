#pragma once
// The units of work on the imported-Bibles slot: each takes the slot's lock
// (opening imported-bibles.db in the data folder on first use), runs one
// operation of the imported store and answers its result unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bible/records.h"
#include "app/shell/error.h"

namespace vantora::state {

class AppState;

// Exactly the asked verse, or nothing.
Result<std::optional<std::string>> imported_db_get_verse_text(AppState& state, std::string_view code, int64_t book,
                                                              int64_t chapter, int64_t verse);
Result<std::optional<std::string>> imported_db_display_verse_text(AppState& state, std::string_view code,
                                                                  int64_t book, int64_t chapter, int64_t verse);
Result<std::vector<int64_t>> imported_db_get_verses(AppState& state, std::string_view code, int64_t book,
                                                    int64_t chapter);
Result<std::vector<int64_t>> imported_db_verse_numbers(AppState& state, std::string_view code, int64_t book,
                                                       int64_t chapter);
Result<std::vector<std::pair<int64_t, std::string>>> imported_db_load_chapter(AppState& state, std::string_view code,
                                                                              int64_t book, int64_t chapter);
Result<std::vector<int64_t>> imported_db_get_chapters(AppState& state, std::string_view code, int64_t book);
Result<std::vector<bible::ImportedTranslation>> imported_db_list(AppState& state);
Result<std::optional<bible::ImportedTranslation>> imported_db_primary_translation(AppState& state,
                                                                                  std::string_view code);
Result<std::optional<bible::ImportedTranslation>> imported_db_secondary_translation(AppState& state,
                                                                                    std::string_view code);
Result<void> imported_db_remove(AppState& state, std::string_view code);
// Both texts already trimmed and not empty (the caller's checks).
Result<void> imported_db_rename(AppState& state, std::string_view code, std::string_view full_name,
                                std::string_view abbreviation);
// Stores a parsed Bible with `now_ms` as its import and attestation time
// (a time before 1970 is stored as 0).
Result<bible::ImportedTranslation> imported_db_insert(AppState& state, const bible::ParsedBible& parsed,
                                                      int64_t now_ms);

}  // namespace vantora::state
