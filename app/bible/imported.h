#pragma once
// The store of imported Bibles (imported-bibles.db in the app-data folder):
// one translation per imported Bible, keyed by an "IMP_" code, its verses by
// book number. Every operation runs on the one connection held by the
// imported-Bibles slot, under that slot's lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bible/records.h"
#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::bible {

// A code of at least four bytes whose first four are exactly "IMP_".
bool is_imported_code(std::string_view code);

// Opens or creates the file, WAL journal, both tables created when missing.
Result<db::Connection> open_imported_bibles_db(const std::filesystem::path& path);

// Whether a line of a SQL dump survives its clean-up: a line that begins,
// trimmed and upper-cased, with "SET ", "LOCK TABLES", "UNLOCK TABLES", "--",
// "START TRANSACTION", "COMMIT", "USE " or "DELIMITER" is dropped.
bool keep_sql_dump_line(std::string_view line);
// Unicode white space runs to one space, none at the ends.
std::string collapse_whitespace(std::string_view text);
// Verses with book 1..66, chapter and verse ≥ 1 and a non-empty cleaned text.
std::vector<ParsedVerse> clean_imported_verses(const std::vector<ParsedVerse>& verses);

// Stores a parsed Bible under a new code in one transaction; its verse count
// is the number of verses stored (a verse given twice is stored once).
Result<ImportedTranslation> insert_imported_translation(db::Connection& conn, const ParsedBible& bible,
                                                        std::optional<int64_t> attestation_at_ms,
                                                        int64_t imported_at_ms);
Result<std::vector<ImportedTranslation>> list_imported_translations(db::Connection& conn);
Result<std::optional<ImportedTranslation>> get_imported_translation(db::Connection& conn, std::string_view code);
// full_name is used when not blank; an abbreviation, when given, is set
// trimmed or cleared when blank. Nothing given runs nothing.
Result<void> rename_imported_translation(db::Connection& conn, std::string_view code,
                                         std::optional<std::string_view> full_name,
                                         std::optional<std::optional<std::string_view>> abbreviation);
Result<void> delete_imported_translation(db::Connection& conn, std::string_view code);

Result<std::vector<int64_t>> imported_chapters(db::Connection& conn, std::string_view code, int64_t book);
Result<std::vector<int64_t>> imported_verse_numbers(db::Connection& conn, std::string_view code, int64_t book,
                                                    int64_t chapter);
Result<std::vector<std::pair<int64_t, std::string>>> imported_chapter_verses(db::Connection& conn,
                                                                             std::string_view code, int64_t book,
                                                                             int64_t chapter);
// The text of exactly that verse, or nothing (also on any failure). A Bible
// that lacks the verse answers nothing rather than a neighbour's text.
std::optional<std::string> imported_verse_text(db::Connection& conn, std::string_view code, int64_t book,
                                               int64_t chapter, int64_t verse);

}  // namespace vantora::bible
