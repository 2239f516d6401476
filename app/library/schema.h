#pragma once
// The library's tables in user-songs.db, for the user database's opening:
// the later `owned` column is added to a file made before it existed.
#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::library {

inline constexpr const char* LIBRARY_TABLES_SQL =
    "CREATE TABLE IF NOT EXISTS library_items ("
    "id TEXT PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, path TEXT NOT NULL UNIQUE, "
    "size_bytes INTEGER, duration_ms INTEGER, collection TEXT, tags_json TEXT NOT NULL DEFAULT '[]', "
    "thumb_path TEXT, added_at TEXT NOT NULL, last_used_at TEXT, use_count INTEGER NOT NULL DEFAULT 0, "
    "origin TEXT NOT NULL, owned INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE INDEX IF NOT EXISTS idx_library_items_added ON library_items(added_at);\n";

inline constexpr const char* LIBRARY_COLLECTIONS_SQL =
    "CREATE TABLE IF NOT EXISTS library_collections (name TEXT PRIMARY KEY, position INTEGER NOT NULL);\n";

inline constexpr const char* LIBRARY_OWNED_MIGRATION_SQL =
    "ALTER TABLE library_items ADD COLUMN owned INTEGER NOT NULL DEFAULT 0";

// The migration (silent when the column is there or the table is not yet),
// then both tables. Other failures of the migration are logged at "warn".
Result<void> create_library_tables(db::Connection& db);

}  // namespace vantora::library
