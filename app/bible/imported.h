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

inline constexpr const char* IMPORTED_BIBLES_FILE = "imported-bibles.db";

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

// Far beyond any real Bible (some 31,000 verses of at most a few hundred
// words), so only a damaged or hostile file meets them.
inline constexpr size_t MAX_IMPORT_VERSE_ENTRIES = 100'000;
inline constexpr size_t MAX_VERSE_TEXT_BYTES = 65'536;

// What an import keeps of a parsed Bible: the one rule of the preview and the
// store. Each verse once (a verse given again takes the later text, in the
// place it first had), cleaned as clean_imported_verses cleans.
struct KeptVerses {
  std::vector<ParsedVerse> verses;
  size_t entries = 0;   // verse entries of the file
  size_t left_out = 0;  // entries without text, or numbered outside a Bible
  size_t repeated = 0;  // entries of a verse the file gives again
};
// Refused in words (invalid input) over the limits above, or for a NUL in a
// verse text, which no Bible holds.
Result<KeptVerses> keep_imported_verses(const std::vector<ParsedVerse>& verses);
// What the preview says of the entries not kept as they are; empty when
// every entry is kept.
std::string kept_verses_note(const KeptVerses& kept);

// Stores what keep_imported_verses keeps of a parsed Bible under a new code
// in one transaction; its verse count is the number of verses stored.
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
