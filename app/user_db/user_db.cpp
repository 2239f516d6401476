/*
 * Opens the songs databases and brings the user's file up to the current schema. open_songs_slot
 * finds the folders, shipped_songs_db_path looks for the shipped file, and open_songs_db joins
 * both connections into one SongsDb: the shipped side may be absent, the user side must work. On
 * the user's file the migrations run first and the creation batch second, at every open. A failure
 * there becomes either the damaged-file error, which is also logged and put before the operator,
 * or a database error naming the path. open_shipped_songs_only builds the same SongsDb with an
 * in-memory user side.
 */
#include "app/user_db/user_db.h"

#include <array>

#include "app/shell/file_notices.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::user_db {

namespace {

// The creation batch, in order. Every statement is IF NOT EXISTS, so it runs
// on every open. songs_fts is an external-content index over songs; the three
// triggers are its only writers.
constexpr std::array SCHEMA = {
    SchemaStatement{"songs",
                    "CREATE TABLE IF NOT EXISTS songs (\n"
                    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                    "  title TEXT NOT NULL,\n"
                    "  author TEXT,\n"
                    "  year INTEGER,\n"
                    "  lyrics TEXT NOT NULL,\n"
                    "  ccli TEXT,\n"
                    "  copyright TEXT,\n"
                    "  source TEXT NOT NULL DEFAULT 'user',\n"
                    "  is_public_domain INTEGER NOT NULL DEFAULT 0,\n"
                    "  created_at TEXT,\n"
                    "  source_url TEXT\n"
                    ")"},
    SchemaStatement{"idx_user_songs_title", "CREATE INDEX IF NOT EXISTS idx_user_songs_title ON songs(title)"},
    SchemaStatement{"service_plans",
                    "CREATE TABLE IF NOT EXISTS service_plans (\n"
                    "  uuid TEXT PRIMARY KEY,\n"
                    "  service_date TEXT NOT NULL,\n"
                    "  updated_at TEXT NOT NULL,\n"
                    "  fetched_at TEXT NOT NULL,\n"
                    "  plan_json TEXT NOT NULL\n"
                    ")"},
    SchemaStatement{"idx_service_plans_date",
                    "CREATE INDEX IF NOT EXISTS idx_service_plans_date ON service_plans(service_date)"},
    SchemaStatement{"local_service_plans",
                    "CREATE TABLE IF NOT EXISTS local_service_plans (\n"
                    "  uuid TEXT PRIMARY KEY,\n"
                    "  service_date TEXT NOT NULL,\n"
                    "  updated_at TEXT NOT NULL,\n"
                    "  plan_json TEXT NOT NULL\n"
                    ")"},
    SchemaStatement{"idx_local_service_plans_date",
                    "CREATE INDEX IF NOT EXISTS idx_local_service_plans_date ON local_service_plans(service_date)"},
    SchemaStatement{"service_sessions",
                    "CREATE TABLE IF NOT EXISTS service_sessions (\n"
                    "  id TEXT PRIMARY KEY,\n"
                    "  name TEXT NOT NULL,\n"
                    "  plan_uuid TEXT,\n"
                    "  created_at TEXT NOT NULL,\n"
                    "  saved_at TEXT NOT NULL,\n"
                    "  songs INTEGER NOT NULL DEFAULT 0,\n"
                    "  readings INTEGER NOT NULL DEFAULT 0,\n"
                    "  overlays INTEGER NOT NULL DEFAULT 0,\n"
                    "  snapshot_json TEXT NOT NULL\n"
                    ")"},
    SchemaStatement{"library_items",
                    "CREATE TABLE IF NOT EXISTS library_items (\n"
                    "  id TEXT PRIMARY KEY,\n"
                    "  name TEXT NOT NULL,\n"
                    "  kind TEXT NOT NULL,\n"
                    "  path TEXT NOT NULL UNIQUE,\n"
                    "  size_bytes INTEGER,\n"
                    "  duration_ms INTEGER,\n"
                    "  collection TEXT,\n"
                    "  tags_json TEXT NOT NULL DEFAULT '[]',\n"
                    "  thumb_path TEXT,\n"
                    "  added_at TEXT NOT NULL,\n"
                    "  last_used_at TEXT,\n"
                    "  use_count INTEGER NOT NULL DEFAULT 0,\n"
                    "  origin TEXT NOT NULL,\n"
                    "  owned INTEGER NOT NULL DEFAULT 0\n"
                    ")"},
    SchemaStatement{"idx_library_items_added",
                    "CREATE INDEX IF NOT EXISTS idx_library_items_added ON library_items(added_at)"},
    SchemaStatement{"presentations",
                    "CREATE TABLE IF NOT EXISTS presentations (\n"
                    "  id TEXT PRIMARY KEY,\n"
                    "  name TEXT NOT NULL,\n"
                    "  created_at TEXT NOT NULL,\n"
                    "  updated_at TEXT NOT NULL,\n"
                    "  slide_count INTEGER NOT NULL DEFAULT 0,\n"
                    "  thumb TEXT,\n"
                    "  deck_json TEXT NOT NULL\n"
                    ")"},
    SchemaStatement{"library_collections",
                    "CREATE TABLE IF NOT EXISTS library_collections (\n"
                    "  name TEXT PRIMARY KEY,\n"
                    "  position INTEGER NOT NULL\n"
                    ")"},
    SchemaStatement{"songs_fts",
                    "CREATE VIRTUAL TABLE IF NOT EXISTS songs_fts USING fts5("
                    "title, author, lyrics, content='songs', content_rowid='id')"},
    SchemaStatement{"songs_ai",
                    "CREATE TRIGGER IF NOT EXISTS songs_ai AFTER INSERT ON songs BEGIN\n"
                    "  INSERT INTO songs_fts(rowid, title, author, lyrics)"
                    " VALUES (new.id, new.title, new.author, new.lyrics);\n"
                    "END"},
    SchemaStatement{"songs_ad",
                    "CREATE TRIGGER IF NOT EXISTS songs_ad AFTER DELETE ON songs BEGIN\n"
                    "  INSERT INTO songs_fts(songs_fts, rowid, title, author, lyrics)"
                    " VALUES ('delete', old.id, old.title, old.author, old.lyrics);\n"
                    "END"},
    SchemaStatement{"songs_au",
                    "CREATE TRIGGER IF NOT EXISTS songs_au AFTER UPDATE ON songs BEGIN\n"
                    "  INSERT INTO songs_fts(songs_fts, rowid, title, author, lyrics)"
                    " VALUES ('delete', old.id, old.title, old.author, old.lyrics);\n"
                    "  INSERT INTO songs_fts(rowid, title, author, lyrics)"
                    " VALUES (new.id, new.title, new.author, new.lyrics);\n"
                    "END"},
};

// Columns added after files were already in use; a new file gets them from
// the creation batch.
constexpr std::array MIGRATIONS = {
    Migration{"ALTER TABLE songs ADD COLUMN source_url TEXT", "could not add the song source column: ", "songs"},
    Migration{"ALTER TABLE library_items ADD COLUMN owned INTEGER NOT NULL DEFAULT 0",
              "could not add the owned column: ", "library"},
};

// Tells an expected failure from a real one by SQLite's message text. A new file answers "no such
// table", since the creation batch has not run yet; a current file answers "duplicate column".
// Anything else is logged and swallowed, so a migration never fails the open by itself. A file
// that is truly unusable is caught by the creation batch that follows.
void run_migration(db::Connection& c, const Migration& m) {
  auto r = c.execute_batch(m.sql);
  if (r) return;
  const std::string& text = r.error().message;
  if (text.find("duplicate column") != std::string::npos || text.find("no such table") != std::string::npos) return;
  write_diag_log(m.target, std::string(m.warning) + text, "warn");
}

bool songs_have_source_url(db::Connection& c) {
  auto names = c.query_map("SELECT name FROM pragma_table_info('songs')", {},
                           [](const db::Row& r) { return r.get<std::string>(0); });
  if (!names) return false;
  for (const auto& n : *names)
    if (n == "source_url") return true;
  return false;
}

}  // namespace

// Turns a path into a URI in one pass over its characters. Because each is looked at once, the "%"
// of an inserted "%20" is not escaped again, while a "%" in the name itself becomes "%25". Left
// bare, "?" would start the URI's parameters and "#" its fragment, and SQLite would open a shorter
// path.
std::string sqlite_file_uri(const std::filesystem::path& path, bool immutable) {
  // Invalid UTF-8 in a file name cannot travel in the URI as it is.
  std::string text = utf8_lossy(path.string());
  std::string escaped;
  // 16 spare bytes hold eight escapes, each two bytes longer than the character it replaces; with
  // more, the string simply grows.
  escaped.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '\\': escaped += '/'; break;
      case '%': escaped += "%25"; break;
      case ' ': escaped += "%20"; break;
      case '?': escaped += "%3f"; break;
      case '#': escaped += "%23"; break;
      default: escaped += c;
    }
  }
  std::string uri = (!escaped.empty() && escaped[0] == '/') ? "file://" : "file:///";
  uri += escaped;
  // With immutable=1 SQLite takes no locks and looks for no journal or WAL beside the file. That
  // suits a read-only folder, but holds only while nobody changes the file during the run. It must
  // come after the escaping, or its "?" would turn into "%3f".
  if (immutable) uri += "?immutable=1";
  return uri;
}

// Has two side effects besides building the error: a log line with SQLite's reason and a notice
// for the operator. Call it where the damage is met, not to compare or format errors;
// is_user_file_damaged is there for that. The file itself is not touched.
AppError user_file_damaged(const std::filesystem::path& user, const AppError& why) {
  const std::string folder = utf8_lossy(user.parent_path().string());
  // SQLite's own words go to the log; the operator gets sentences.
  write_diag_log("app", "user-songs.db is damaged (" + why.message + "); left in place in " + folder, "error");
  add_file_notice({USER_DB_FILE, "Songs file damaged",
                   "Vantora could not read your songs and library file, " + std::string(USER_DB_FILE) + " in " + folder +
                       ": it is damaged. The songs that come with Vantora are still listed; your own songs, media "
                       "library and saved services come back when that file is restored from a backup. The file was "
                       "left as it is.",
                   std::nullopt, 0, ""});
  // USER_FILE_DAMAGED has to stay at the very front of this message, since is_user_file_damaged
  // knows the error by that prefix alone.
  return AppError::msg(std::string(USER_FILE_DAMAGED) + ", so your own songs, media library and saved services cannot "
                       "be read or changed. It was left as it is in " + folder + ".");
}

// The error carries no flag of its own, so the text decides. An error that gets words put in front
// of the message on its way up is no longer recognised here.
bool is_user_file_damaged(const AppError& e) { return e.message.starts_with(USER_FILE_DAMAGED); }

// Here the shipped file is the whole point, so a missing path or a failed open is an error, where
// open_songs_db would carry on without it. user-songs.db is not opened at all.
Result<SongsDb> open_shipped_songs_only(const std::optional<std::filesystem::path>& shipped) {
  if (!shipped) return fail(AppError::not_found("the songs that come with Vantora are not installed"));
  auto conn = db::Connection::open_uri(sqlite_file_uri(*shipped, true), db::Connection::read_only_options());
  if (!conn) return fail(std::move(conn).error());
  // An empty stand-in for the user's side, in memory: nothing is ever kept in it.
  auto empty = db::Connection::open_in_memory();
  if (!empty) return fail(std::move(empty).error());
  // The whole schema is created so that queries written for the user's tables also run on this
  // side and find no rows. The migrations are not needed: a database in memory is new each time
  // and gets source_url from the creation batch.
  for (const auto& st : SCHEMA)
    if (auto r = empty->execute_batch(st.sql); !r) return fail(std::move(r).error());
  SongsDb out{std::move(*empty), std::move(*conn), false};
  // Asked through out.user, because `empty` has been moved from by now.
  out.has_source_url = songs_have_source_url(out.user);
  return out;
}

// Order matters in three places: the shipped file is tried first and cannot fail the call, the
// migrations come before the creation batch, and the source_url check comes last, when both have
// had their chance to add the column.
Result<SongsDb> open_songs_db(const std::optional<std::filesystem::path>& shipped,
                              const std::filesystem::path& user) {
  // Stays empty when no path is given or the open fails; SongsDb then has no shipped side.
  std::optional<db::Connection> shipped_conn;
  if (shipped) {
    std::string uri = sqlite_file_uri(*shipped, true);
    auto opened = db::Connection::open_uri(uri, db::Connection::read_only_options());
    if (opened) {
      shipped_conn.emplace(std::move(*opened));
    } else {
      write_diag_log("songs", "bundled songs DB open failed (" + uri + "): " + opened.error().message, "warn");
    }
  }
  // A plain file name, never a URI: the data folder's path is taken as bytes.
  // The user's own file is named in the error, so a damaged one can be found.
  auto unusable = [&](const AppError& e) {
    // Damage gets its own error, because the caller can answer it with open_shipped_songs_only.
    // Other failures, such as a folder that cannot be written, keep SQLite's message and the full
    // path.
    if (db::is_damaged_file_error(e, false)) return user_file_damaged(user, e);
    return AppError::database("your songs and library file " + utf8_lossy(user.string()) +
                              " could not be used: " + e.message);
  };
  // A successful open does not prove that the file is readable: SQLite reads it only when a
  // statement needs it. Damage may therefore show up first in the statements below, which is why
  // the creation batch reports through `unusable` too.
  auto conn = db::Connection::open(user);
  if (!conn) return fail(unusable(conn.error()));
  (void)conn->execute_batch("PRAGMA journal_mode=WAL");
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so an older file gets its new
  // columns from this loop and from nowhere else. A column added to SCHEMA for a table already in
  // use needs an entry in MIGRATIONS as well.
  for (const auto& m : MIGRATIONS) run_migration(*conn, m);
  for (const auto& s : SCHEMA) {
    // The first failing statement ends the open. Those before it may already be in the file, which
    // does no harm: the next open skips what exists and goes on from there.
    if (auto r = conn->execute_batch(s.sql); !r) return fail(unusable(r.error()));
  }
  SongsDb out{std::move(*conn), std::move(shipped_conn), false};
  // Read from the file rather than assumed, since a migration that failed has only been logged.
  // `conn` was moved into `out` one line earlier and must not be used here.
  out.has_source_url = songs_have_source_url(out.user);
  return out;
}

// The error_code overloads keep the file system calls from throwing. A file that is missing and
// one whose status cannot be read give the same answer, no shipped songs, and no log line is
// written here.
std::optional<std::filesystem::path> shipped_songs_db_path(const std::optional<std::filesystem::path>& resources) {
  if (!resources) return std::nullopt;
  auto path = *resources / "data" / "songs.db";
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec)) return std::nullopt;
  return path;
}

// Without a data folder TRY returns its error before either file is touched. A missing resource
// folder is no error: it passes through shipped_songs_db_path as nullopt and the user's file is
// opened alone.
Result<SongsDb> open_songs_slot(state::AppState& state) {
  auto dir = TRY(state::data_dir_for_open(state));
  return open_songs_db(shipped_songs_db_path(state::resources_for_open(state)), dir / USER_DB_FILE);
}

}  // namespace vantora::user_db
