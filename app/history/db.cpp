#include "app/history/db.h"

namespace vantora::history {

namespace {

// IF NOT EXISTS leaves an existing table exactly as it is, so a column added here does not reach
// older files; it needs its own ALTER TABLE below as well. The cascades that remove a session's
// rows work only while foreign_keys is on, which SQLite sets per connection.
constexpr const char* TABLES = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  title TEXT,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  duration_ms INTEGER,
  stt_mode TEXT,
  notes TEXT
);
CREATE TABLE IF NOT EXISTS segments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  timestamp REAL NOT NULL,
  is_final INTEGER NOT NULL DEFAULT 1,
  speaker TEXT,
  confidence REAL,
  engine TEXT
);
CREATE TABLE IF NOT EXISTS session_scriptures (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  book TEXT NOT NULL,
  chapter INTEGER NOT NULL,
  verse_start INTEGER NOT NULL,
  verse_end INTEGER,
  translation TEXT NOT NULL,
  detected_at REAL NOT NULL,
  was_displayed INTEGER NOT NULL DEFAULT 0,
  raw_text TEXT,
  displayed_at REAL
);
CREATE INDEX IF NOT EXISTS idx_segments_session ON segments(session_id);
CREATE INDEX IF NOT EXISTS idx_scriptures_session ON session_scriptures(session_id);
CREATE TABLE IF NOT EXISTS generated_content (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  content_type TEXT NOT NULL,
  content TEXT NOT NULL,
  generated_at INTEGER NOT NULL,
  updated_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_gencontent_session ON generated_content(session_id, content_type);
CREATE TABLE IF NOT EXISTS segment_words (
  segment_id INTEGER NOT NULL REFERENCES segments(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  text TEXT NOT NULL,
  start_ms REAL NOT NULL,
  end_ms REAL NOT NULL,
  PRIMARY KEY (segment_id, idx)
);
)sql";

// No trigger keeps it in step: the segment writer adds each entry itself.
constexpr const char* FULL_TEXT =
    "CREATE VIRTUAL TABLE IF NOT EXISTS segments_fts USING fts5(text, content=segments, content_rowid=id);";

}  // namespace

Result<db::Connection> open_history_db(const data_home::DataHome& home, const std::string& file_name) {
  return data_home::open_home_db(home, file_name);
}

Result<HistoryDb> ensure_history_schema(db::Connection conn) {
  // A pragma that does not take leaves the file usable; only the tables must be there.
  (void)conn.pragma_set("journal_mode", "WAL");
  (void)conn.pragma_set("synchronous", "NORMAL");
  (void)conn.pragma_set("foreign_keys", "ON");
  if (auto made = conn.execute_batch(TABLES); !made) {
    (void)conn.close();
    return fail(std::move(made).error());
  }
  // Without the index the transcript search falls back to a plain search.
  (void)conn.execute_batch(FULL_TEXT);
  auto probe = conn.query_optional("SELECT 1 FROM pragma_table_info('segments') WHERE name = 'engine'", {},
                                   [](const db::Row&) { return true; });
  if (!probe || !*probe) {
    if (auto added = conn.execute_batch("ALTER TABLE segments ADD COLUMN engine TEXT;"); !added) {
      (void)conn.close();
      return fail(std::move(added).error());
    }
  }
  // When a verse was put up: files written before it was kept lack it.
  auto shown = conn.query_optional("SELECT 1 FROM pragma_table_info('session_scriptures') WHERE name = 'displayed_at'",
                                   {}, [](const db::Row&) { return true; });
  if (!shown || !*shown) {
    if (auto added = conn.execute_batch("ALTER TABLE session_scriptures ADD COLUMN displayed_at REAL;"); !added) {
      (void)conn.close();
      return fail(std::move(added).error());
    }
  }
  return HistoryDb{std::move(conn), {}, base::system_clock()};
}

}  // namespace vantora::history
