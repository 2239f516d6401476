/*
 * Passes each imported-Bible request to the store as one piece of work on the imported slot, which
 * supplies an open Connection while its lock is held. Translations are picked by code and books by
 * number, unlike the shipped-Bible functions, which take a book name. Functions that forward to a
 * sibling leave the locking to it. Separate calls are separate holds of the lock, so other work
 * may change the store between them.
 */
#include "app/state/imported_slot.h"

#include "app/bible/imported.h"
#include "app/state/app_state.h"

namespace vantora::state {

using db::Connection;

// A verse that is not there gives an empty optional in a successful Result, so callers test for
// the error first and then for the text.
Result<std::optional<std::string>> imported_db_get_verse_text(AppState& state, std::string_view code, int64_t book,
                                                              int64_t chapter, int64_t verse) {
  return with_imported_db(state,
                          [&](Connection& c) { return bible::imported_verse_text(c, code, book, chapter, verse); });
}

// Display uses the same look-up as above, so a change there shows here as well.
Result<std::optional<std::string>> imported_db_display_verse_text(AppState& state, std::string_view code,
                                                                  int64_t book, int64_t chapter, int64_t verse) {
  return imported_db_get_verse_text(state, code, book, chapter, verse);
}

Result<std::vector<int64_t>> imported_db_get_verses(AppState& state, std::string_view code, int64_t book,
                                                    int64_t chapter) {
  return with_imported_db(state, [&](Connection& c) { return bible::imported_verse_numbers(c, code, book, chapter); });
}

Result<std::vector<int64_t>> imported_db_verse_numbers(AppState& state, std::string_view code, int64_t book,
                                                       int64_t chapter) {
  return imported_db_get_verses(state, code, book, chapter);
}

Result<std::vector<std::pair<int64_t, std::string>>> imported_db_load_chapter(AppState& state, std::string_view code,
                                                                              int64_t book, int64_t chapter) {
  return with_imported_db(state,
                          [&](Connection& c) { return bible::imported_chapter_verses(c, code, book, chapter); });
}

Result<std::vector<int64_t>> imported_db_get_chapters(AppState& state, std::string_view code, int64_t book) {
  return with_imported_db(state, [&](Connection& c) { return bible::imported_chapters(c, code, book); });
}

Result<std::vector<bible::ImportedTranslation>> imported_db_list(AppState& state) {
  return with_imported_db(state, [](Connection& c) { return bible::list_imported_translations(c); });
}

// No matching translation is an empty optional and not an error.
Result<std::optional<bible::ImportedTranslation>> imported_db_primary_translation(AppState& state,
                                                                                  std::string_view code) {
  return with_imported_db(state, [&](Connection& c) { return bible::get_imported_translation(c, code); });
}

// Primary and secondary share one look-up; nothing in the store call tells the two roles apart.
Result<std::optional<bible::ImportedTranslation>> imported_db_secondary_translation(AppState& state,
                                                                                    std::string_view code) {
  return imported_db_primary_translation(state, code);
}

Result<void> imported_db_remove(AppState& state, std::string_view code) {
  return with_imported_db(state, [&](Connection& c) { return bible::delete_imported_translation(c, code); });
}

// The store takes an optional abbreviation. It is always set here, so an empty string would arrive
// as a given value and not as an absent one.
Result<void> imported_db_rename(AppState& state, std::string_view code, std::string_view full_name,
                                std::string_view abbreviation) {
  return with_imported_db(state, [&](Connection& c) {
    return bible::rename_imported_translation(c, code, full_name, std::optional<std::string_view>(abbreviation));
  });
}

Result<bible::ImportedTranslation> imported_db_insert(AppState& state, const bible::ParsedBible& parsed,
                                                      int64_t now_ms) {
  // A clock value of -5 is stored as 0, while 1000 stays 1000.
  int64_t at = now_ms < 0 ? 0 : now_ms;
  // The same value fills both time arguments, so the import and attestation times of a new
  // translation are equal.
  return with_imported_db(state,
                          [&](Connection& c) { return bible::insert_imported_translation(c, parsed, at, at); });
}

}  // namespace vantora::state
