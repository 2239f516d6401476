/*
 * Opens the shipped Bible file, loads its lookup maps and checks it for damage. open_bible_db
 * fills translation_columns and book_numbers once, and the lookup functions then answer from those
 * maps without SQL. check_bible_db runs find_damage on the same connection under an optional stop
 * test and sorts the result into whole, damaged or not known. find_damage also relies on the
 * loaded map, to decide which column names it may count.
 */
#include "app/bible/bible_db.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "app/bible/text_case.h"
#include "app/shell/log.h"

namespace vantora::bible {

namespace {
constexpr std::string_view FALLBACK_COLUMN = "kjv_text";
}

std::optional<std::filesystem::path> bible_db_path(const std::optional<std::filesystem::path>& resource_dir) {
  if (!resource_dir) return std::nullopt;
  std::filesystem::path path = *resource_dir / "data" / "bible.db";
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined is treated like a
  // missing file.
  if (!std::filesystem::exists(path, ec) || ec) return std::nullopt;
  return path;
}

Result<BibleDb> open_bible_db(const std::filesystem::path& path) {
  // With immutable=1 SQLite takes no locks and does not look for changes, so the file must not be
  // modified while it is open.
  std::string immutable_uri = db::file_uri(path, {{"immutable", "1"}});
  auto conn = db::Connection::open_uri(immutable_uri);
  if (!conn) {
    std::string plain_uri = db::file_uri(path);
    auto plain = db::Connection::open_uri(plain_uri);
    if (!plain) {
      write_diag_log("bible",
                     "bible DB open failed (" + immutable_uri + ": " + conn.error().message + ") and (" + plain_uri +
                         ": " + plain.error().message + ")",
                     "error");
      // The caller sees just the second failure; the log line above holds both.
      return fail(AppError::database(plain.error().message));
    }
    conn = std::move(plain);
  }
  BibleDb handle{{}, {}, {}, {}, std::move(*conn), {}};
  // A refused memory map only costs speed.
  (void)handle.conn.pragma_set("mmap_size", int64_t{268435456});
  TRY(handle.conn.for_each("SELECT code FROM translations", {}, [&](const db::Row& row) -> Result<void> {
    std::string code = TRY(row.get<std::string>(0));
    // The key keeps its stored case and only the column is lowered, so "KJV" leads to "kjv_text"
    // while a lookup of "kjv" finds nothing.
    handle.translation_columns[code] = to_lower_full(code) + "_text";
    return {};
  }));
  TRY(handle.conn.for_each("SELECT book_number, long_name FROM books ORDER BY book_number", {},
                           [&](const db::Row& row) -> Result<void> {
                             int64_t number = TRY(row.get<int64_t>(0));
                             std::string name = TRY(row.get<std::string>(1));
                             // Names that differ only in case share one key, and the ORDER BY lets
                             // the highest book number win.
                             handle.book_numbers[to_lower_full(name)] = number;
                             return {};
                           }));
  return handle;
}

namespace {
Result<void> find_damage(BibleDb& db) {
  // quick_check answers "ok", or up to 100 rows naming what is wrong.
  std::vector<std::string> problems = TRY(db.conn.query_map("PRAGMA quick_check", {}, [](const db::Row& row) {
    return row.get<std::string>(0);
  }));
  if (problems.size() != 1 || problems.front() != "ok")
    return fail(AppError::database("quick_check: " + (problems.empty() ? std::string("no answer") : problems.front())));
  const std::string table(SHIPPED_COUNTS_TABLE);
  bool has_counts = TRY(db.conn.query_value<int64_t>(
                        "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1", {table})) > 0;
  // A file without the counts table passes on quick_check alone.
  if (!has_counts) return {};
  std::vector<std::pair<std::string, int64_t>> expected =
      TRY(db.conn.query_map("SELECT name, row_count FROM " + db::quote_identifier(table), {}, [](const db::Row& row) -> Result<std::pair<std::string, int64_t>> {
        return std::pair{TRY(row.get<std::string>(0)), TRY(row.get<int64_t>(1))};
      }));
  // Gathered from the translations table, so a count is accepted only for a column that some
  // stored code leads to.
  std::set<std::string> columns;
  for (const auto& [_, column] : db.translation_columns) columns.insert(column);
  // These three must be listed, or a counts table that had lost rows would pass with little
  // compared.
  for (const char* needed : {"books", "translations", "verses"}) {
    bool listed = std::any_of(expected.begin(), expected.end(), [&](const auto& e) { return e.first == needed; });
    if (!listed) return fail(AppError::database(std::string("no count of ") + needed));
  }
  for (const auto& [name, count] : expected) {
    // Only names this program knows are turned into SQL, quoted.
    std::string sql;
    if (name == "books" || name == "translations" || name == "verses") {
      sql = "SELECT COUNT(*) FROM " + db::quote_identifier(name);
    } else if (columns.contains(name)) {
      const std::string column = db::quote_identifier(name);
      // NULL and the empty string both count as no text, matching how the shipped count is
      // defined.
      sql = "SELECT COUNT(*) FROM verses WHERE " + column + " IS NOT NULL AND " + column + " <> ''";
    } else {
      return fail(AppError::database("the count of " + name + " names nothing this file holds"));
    }
    int64_t found = TRY(db.conn.query_value<int64_t>(sql));
    // The match is exact: extra rows are reported as well as lost ones.
    if (found != count)
      return fail(AppError::database(name + ": " + std::to_string(found) + " rows where " + std::to_string(count) +
                                     " were made"));
  }
  return {};
}
}  // namespace

BibleCheck check_bible_db(BibleDb& db, const std::function<bool()>& stopping) {
  if (stopping) {
    // Asked once up front, so a stop that has already been requested starts no work.
    if (stopping()) return {};
    // Every 100 steps: a stop waits a few milliseconds at most, at no cost
    // that the check's own time shows.
    db.conn.set_stop_test(stopping, 100);
  }
  auto found = find_damage(db);
  // Removed whatever the outcome, or later queries on this connection could be cut short by this
  // check's stop test.
  if (stopping) db.conn.set_stop_test({});
  if (found) return {CheckVerdict::Whole, ""};
  // A check cut short proves nothing against the file.
  if (db::is_interrupted_error(found.error()) || (stopping && stopping())) return {};
  return {CheckVerdict::Damaged, found.error().message};
}

std::string translation_column(const BibleDb& db, std::string_view code) {
  // No stand-in column for "WEB": another translation's text must never be
  // shown under that name, so without a WEB column it reads like any
  // unknown code.
  if (auto it = db.translation_columns.find(std::string(code)); it != db.translation_columns.end()) return it->second;
  return std::string(FALLBACK_COLUMN);
}

// Tests the same map as translation_column, so label and text fall back together. "KJV" here and
// FALLBACK_COLUMN have to change as a pair.
std::string effective_translation_code(const BibleDb& db, std::string_view code) {
  if (db.translation_columns.contains(std::string(code))) return std::string(code);
  return "KJV";
}

std::optional<int64_t> book_number_by_name(const BibleDb& db, std::string_view name) {
  auto it = db.book_numbers.find(to_lower_full(name));
  if (it == db.book_numbers.end()) return std::nullopt;
  return it->second;
}

}  // namespace vantora::bible
