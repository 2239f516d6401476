#pragma once
// The shipped Bible database (bible.db, read-only) and its handle: the
// connection with the code-to-column and book-name maps loaded at open.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::bible {

struct BibleDb {
  // translations.code exactly as stored → its text column ("KJV" → "kjv_text").
  std::unordered_map<std::string, std::string> translation_columns;
  // Lower-cased books.long_name → books.book_number.
  std::unordered_map<std::string, int64_t> book_numbers;
  // Text column → number of verses with text in it; filled on demand.
  std::unordered_map<std::string, uint64_t> column_verse_counts;
  // Text column → the terms the full-text index holds for it; filled on demand.
  std::unordered_map<std::string, std::vector<std::string>> column_terms;
  db::Connection conn;
  // Tables other modules derive from a text column once and keep while the
  // file is open, by their own key; filled on demand.
  std::unordered_map<std::string, std::shared_ptr<const void>> derived_tables;
};

// <resource folder>/data/bible.db when that file exists; nothing when the
// folder is unknown or the file is missing.
std::optional<std::filesystem::path> bible_db_path(const std::optional<std::filesystem::path>& resource_dir);

// Opens the file read-only (immutable first, plainly when that fails) and
// loads the maps. Errors are of the database kind with SQLite's text.
Result<BibleDb> open_bible_db(const std::filesystem::path& path);

// The table the build writes into the shipped file: for each name, the row
// count the file had when it was made ("books", "translations", "verses",
// and "<code>_text": verses with a text in that column).
inline constexpr std::string_view SHIPPED_COUNTS_TABLE = "shipped_counts";

// What a check of the file found. NotKnown: it was stopped before it ended,
// which says nothing of the file (the next start checks it again).
enum class CheckVerdict { Whole, Damaged, NotKnown };
struct BibleCheck {
  CheckVerdict verdict = CheckVerdict::NotKnown;
  std::string reason;  // for the log, when damaged
};

// Whether the file is whole: SQLite's quick check, then every count of the
// shipped_counts table (when the file has one) against the rows there are.
// Reads the whole file once, which takes long on a busy machine: `stopping`,
// when given, is asked all along and a true answer ends the check at once.
BibleCheck check_bible_db(BibleDb& db, const std::function<bool()>& stopping = {});

// The text column a translation code reads; an unknown code reads kjv_text.
// "WEB" reads only a WEB column, never another translation's.
std::string translation_column(const BibleDb& db, std::string_view code);

// The code that truly describes what translation_column reads: the code
// itself when the file has it, otherwise "KJV".
std::string effective_translation_code(const BibleDb& db, std::string_view code);

// Book number of a long name, compared after full lower-casing of both.
std::optional<int64_t> book_number_by_name(const BibleDb& db, std::string_view name);

}  // namespace vantora::bible
