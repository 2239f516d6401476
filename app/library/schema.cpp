/*
 * Brings the library's tables up to date, and can be run at each opening.
 */
#include "app/library/schema.h"

#include "app/shell/log.h"

namespace vantora::library {

Result<void> create_library_tables(db::Connection& db) {
  // Comes first because CREATE TABLE IF NOT EXISTS leaves an existing table as it is and would not
  // add the column.
  if (auto m = db.execute_batch(LIBRARY_OWNED_MIGRATION_SQL); !m) {
    const std::string& text = m.error().message;
    if (text.find("duplicate column") == std::string::npos && text.find("no such table") == std::string::npos) {
      write_diag_log("library", "could not add the owned column: " + text, "warn");
    }
  }
  if (auto r = db.execute_batch(LIBRARY_TABLES_SQL); !r) return r;
  return db.execute_batch(LIBRARY_COLLECTIONS_SQL);
}

}  // namespace vantora::library
