/*
 * Moves plain databases into a locked folder one at a time, and deletes a plain file only after
 * its rows have arrived. migrate_plain_data picks one of three ways for each: rename a copy
 * exported earlier, export a new one, or merge into a locked database that is already there.
 * Exports are written under a temporary name beside the target and renamed once their row counts
 * match. A merge attaches the plain file to the locked connection and does its inserts in one
 * transaction, so an error in any step undoes them together. The check hook is the one piece of
 * state kept between calls.
 */
#include "app/data_home/locked_copy.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "app/data_home/sealed_project.h"
#include "app/shell/log.h"

namespace vantora::data_home {

namespace fs = std::filesystem;

namespace {

// The static lives in a function, so it is built on first use and shared by the setter and the
// export. It starts empty, and the export then skips it.
std::function<void(db::Connection&)>& copy_check_hook() {
  static std::function<void(db::Connection&)> hook;
  return hook;
}

AppError incomplete_copy() { return AppError::msg(INCOMPLETE_COPY); }

fs::path with_suffix(fs::path p, const char* suffix) {
  // Appending with += adds no separator: "notes.db" and "-wal" give "notes.db-wal", not a file
  // inside a folder.
  p += suffix;
  return p;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// An error while looking counts as absent.
bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The ticks count from the file clock's own epoch, so they serve to compare two stamps and not as
// a calendar time. Division drops the rest: 1,000,000,250 ns becomes 10,000,002 ticks.
FileStamp stamp_of(const fs::path& p) {
  std::error_code ec;
  auto status = fs::status(p, ec);
  if (ec || !fs::is_regular_file(status)) return {};
  const uint64_t size = fs::file_size(p, ec);
  if (ec) return {};
  auto t = fs::last_write_time(p, ec);
  // A readable size is kept even without a time, so a change in length still shows.
  if (ec) return {size, std::nullopt};
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100;
  return {size, ticks};
}

Result<int64_t> count_rows(db::Connection& conn, const std::string& table) {
  // A table name cannot be a bound parameter, so it is quoted and spliced in.
  return conn.query_value<int64_t>("SELECT count(*) FROM " + db::quote_identifier(table));
}

// The plain rows a merge leaves out, for the log.
struct LeftOut {
  int64_t rows = 0;
  const char* what = "";
};

Result<LeftOut> merge_transcriptions(db::Connection& conn) {
  // Counted before the inserts, because afterwards every plain session would be found in main too.
  LeftOut left{TRY(conn.query_value<int64_t>(
                   "SELECT count(*) FROM plain.sessions WHERE id IN (SELECT id FROM main.sessions)")),
               "sessions that the locked history has already"};
  // A session whose id is on both sides is left out whole; its segments are not compared. The ids
  // are collected first, so the inserts below do not change a query that is still being read.
  auto ids = TRY(conn.query_map("SELECT id FROM plain.sessions WHERE id NOT IN (SELECT id FROM main.sessions)", {},
                                [](const db::Row& r) { return r.get<std::string>(0); }));
  // Either side may lack the engine column. A plain file without it yields NULL, and a locked one
  // without it gets the shorter insert, which drops the value.
  const bool plain_engine = table_has_column(conn, "plain");
  const bool main_engine = table_has_column(conn, "main");
  const std::string segments_sql =
      std::string("SELECT id, text, timestamp, is_final, speaker, confidence, ") + (plain_engine ? "engine" : "NULL") +
      " FROM plain.segments WHERE session_id = ?1 ORDER BY id";
  struct Segment {
    int64_t id = 0;
    std::string text;
    double timestamp = 0;
    int64_t is_final = 0;
    std::optional<std::string> speaker;
    std::optional<double> confidence;
    std::optional<std::string> engine;
  };
  for (const std::string& id : ids) {
    TRY(conn.execute(
        "INSERT INTO main.sessions (id, title, started_at, ended_at, duration_ms, stt_mode, notes)\n"
        "SELECT id, title, started_at, ended_at, duration_ms, stt_mode, notes FROM plain.sessions WHERE id = ?1",
        {id}));
    // Segments are copied one by one rather than with a single INSERT SELECT, because each old id
    // has to be paired with its new one to carry the words over.
    auto segments = TRY(conn.query_map(segments_sql, {id}, [](const db::Row& r) -> Result<Segment> {
      return Segment{TRY(r.get<int64_t>(0)),
                     TRY(r.get<std::string>(1)),
                     TRY(r.get<double>(2)),
                     TRY(r.get<int64_t>(3)),
                     TRY(r.get<std::optional<std::string>>(4)),
                     TRY(r.get<std::optional<double>>(5)),
                     TRY(r.get<std::optional<std::string>>(6))};
    }));
    for (const Segment& s : segments) {
      if (main_engine) {
        TRY(conn.execute("INSERT INTO main.segments (session_id, text, timestamp, is_final, speaker, confidence, "
                         "engine) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                         {id, s.text, s.timestamp, s.is_final, s.speaker, s.confidence, s.engine}));
      } else {
        TRY(conn.execute("INSERT INTO main.segments (session_id, text, timestamp, is_final, speaker, confidence) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         {id, s.text, s.timestamp, s.is_final, s.speaker, s.confidence}));
      }
      // Segment ids are local to each database, so a plain id may be taken in main and a new one
      // is assigned. It has to be read right here, as the inserts that follow would change the
      // last rowid.
      const int64_t fresh = conn.last_insert_rowid();
      // The search table is filled by hand with the segment's new id as rowid, which is how a
      // search hit leads back to its segment.
      TRY(conn.execute("INSERT INTO main.segments_fts(rowid, text) VALUES (?1, ?2)", {fresh, s.text}));
      TRY(conn.execute("INSERT INTO main.segment_words (segment_id, idx, text, start_ms, end_ms) SELECT ?1, idx, "
                       "text, start_ms, end_ms FROM plain.segment_words WHERE segment_id = ?2",
                       {fresh, s.id}));
    }
    // The plain ids are not carried over; ORDER BY keeps the rows in their old order while main
    // numbers them anew.
    TRY(conn.execute(
        "INSERT INTO main.session_scriptures (session_id, book, chapter, verse_start, verse_end, translation, "
        "detected_at, was_displayed, raw_text)\n"
        "SELECT session_id, book, chapter, verse_start, verse_end, translation, detected_at, was_displayed, raw_text "
        "FROM plain.session_scriptures WHERE session_id = ?1 ORDER BY id",
        {id}));
    TRY(conn.execute("INSERT INTO main.generated_content (session_id, content_type, content, generated_at, "
                     "updated_at)\n"
                     "SELECT session_id, content_type, content, generated_at, updated_at FROM "
                     "plain.generated_content WHERE session_id = ?1 ORDER BY id",
                     {id}));
  }
  const int64_t left_behind = TRY(conn.query_value<int64_t>(
      "SELECT count(*) FROM plain.sessions WHERE id NOT IN (SELECT id FROM main.sessions)"));
  // Failing here makes merge_into_locked roll back, so the plain file is kept.
  if (left_behind > 0) return fail(incomplete_copy());
  return left;
}

Result<LeftOut> merge_recordings(db::Connection& conn) {
  // The sum mixes two kinds of rows. If both sides know /r/a.mp4 and plain has one point for it,
  // the count is 1 + 1 = 2.
  LeftOut left{TRY(conn.query_value<int64_t>(
                   "SELECT (SELECT count(*) FROM plain.recordings WHERE path IN (SELECT path FROM main.recordings)) + "
                   "(SELECT count(*) FROM plain.recording_points WHERE path IN "
                   "(SELECT DISTINCT path FROM main.recording_points))")),
               "recordings and points that the locked index has already"};
  // A recording known to main keeps its locked start time. Points are taken or left per path: a
  // single locked point for a path keeps out all plain points of that path, so two sets are never
  // mixed.
  TRY(conn.execute_batch(
      "INSERT OR IGNORE INTO main.recordings (path, started_at_ms) SELECT path, started_at_ms FROM plain.recordings;\n"
      "INSERT INTO main.recording_points (path, ts_ms, label)\n"
      "SELECT path, ts_ms, label FROM plain.recording_points\n"
      "WHERE path NOT IN (SELECT DISTINCT path FROM main.recording_points) ORDER BY id;"));
  return left;
}

Result<LeftOut> merge_notes(db::Connection& conn) {
  LeftOut left{TRY(conn.query_value<int64_t>("SELECT count(*) FROM plain.notes p JOIN main.notes m ON m.id = p.id "
                                             "WHERE NOT (p.updated_at > m.updated_at)")),
               "notes whose locked version is as new or newer"};
  // WHERE true is needed by SQLite's parser, which would otherwise read ON CONFLICT as the ON of a
  // join. A newer plain note replaces title and content but not created_at, and on equal times the
  // locked note stays.
  TRY(conn.execute_batch(
      "INSERT INTO main.notes (id, title, display_title, content, created_at, updated_at)\n"
      "SELECT id, title, display_title, content, created_at, updated_at FROM plain.notes WHERE true\n"
      "ON CONFLICT(id) DO UPDATE SET title = excluded.title, display_title = excluded.display_title,\n"
      "content = excluded.content, updated_at = excluded.updated_at\n"
      "WHERE excluded.updated_at > main.notes.updated_at;"));
  const int64_t left_behind =
      TRY(conn.query_value<int64_t>("SELECT count(*) FROM plain.notes WHERE id NOT IN (SELECT id FROM main.notes)"));
  if (left_behind > 0) return fail(incomplete_copy());
  return left;
}

// An unknown name fails before a row is written.
Result<LeftOut> merge_work(const std::string& name, db::Connection& conn) {
  if (name == TRANSCRIPTIONS_DB) return merge_transcriptions(conn);
  if (name == RECORDINGS_DB) return merge_recordings(conn);
  if (name == NOTES_DB) return merge_notes(conn);
  return fail(AppError::msg("not a database of the data home: " + name));
}

}  // namespace

bool table_has_column(db::Connection& conn, const std::string& schema) {
  // The schema name is bound, never spliced into the statement.
  auto found = conn.query_optional("SELECT 1 FROM pragma_table_info('segments', ?1) WHERE name = 'engine'",
                                   {schema}, [](const db::Row&) { return true; });
  return found && found->value_or(false);
}

void set_copy_check_hook(std::function<void(db::Connection&)> hook) { copy_check_hook() = std::move(hook); }

Stamps database_file_stamps(const fs::path& db) {
  FileStamp wal = stamp_of(with_suffix(db, "-wal"));
  // A checkpoint can leave a -wal of 0 bytes that still has a write time. Dropping that time makes
  // it equal to a missing file, so its coming or going does not look like a change.
  if (wal.size == 0) wal = {};
  return {stamp_of(db), wal};
}

// The tables in which a full-text index stores its data are ordinary ones to SQLite, so they are
// listed and counted although the virtual table is not.
Result<std::vector<std::string>> list_user_tables(db::Connection& conn) {
  return conn.query_map(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND sql NOT LIKE "
      "'CREATE VIRTUAL%'",
      {}, [](const db::Row& r) { return r.get<std::string>(0); });
}

Result<void> export_locked_copy(const fs::path& source, const fs::path& target, const DataKey& key) {
  auto src = TRY(open_plain_db(source));
  TRY(src.attach_keyed(target.string(), "locked", key));
  TRY(src.sqlcipher_export("locked"));
  // Detaching lets go of the new file, so that the check below opens it afresh with the key and
  // reads what was really written.
  TRY(src.detach("locked"));
  auto copy = TRY(open_locked_db(target, key));
  if (copy_check_hook()) copy_check_hook()(copy);
  // Only row counts are compared, not contents. On a mismatch the target file stays behind, and
  // migrate_plain_data removes it.
  for (const std::string& table : TRY(list_user_tables(src))) {
    const int64_t in_source = TRY(count_rows(src, table));
    const int64_t in_copy = TRY(count_rows(copy, table));
    if (in_source != in_copy) return fail(incomplete_copy());
  }
  TRY(copy.close());
  TRY(src.close());
  return {};
}

Result<void> merge_into_locked(const std::string& name, const fs::path& source, const fs::path& target,
                               const DataKey& key) {
  auto conn = TRY(open_locked_db(target, key));
  TRY(conn.attach_plain(source.string(), "plain"));
  TRY(conn.execute_batch("BEGIN DEFERRED"));
  auto worked = merge_work(name, conn);
  // The results of the rollback and the close are ignored so that the caller gets the error that
  // stopped the merge.
  if (!worked) {
    (void)conn.execute_batch("ROLLBACK");
    (void)conn.close();
    return fail(std::move(worked).error());
  }
  TRY(conn.execute_batch("COMMIT"));
  if (worked->rows > 0)
    write_diag_log("app", fmt::format("data: {} merged; left out: {} {}", name, worked->rows, worked->what), "info");
  // From here on a failure is reported although the rows are committed. The plain file then stays,
  // and the next merge finds its rows in main and leaves them out.
  TRY(conn.execute_batch("DETACH DATABASE plain;"));
  TRY(conn.close());
  return {};
}

bool migrate_plain_data(const fs::path& plain, const fs::path& folder, const DataKey& key,
                        const std::vector<ExportedCopy>& exported) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return false;
  bool complete = true;
  for (const char* name : HOME_DATABASES) {
    const fs::path src = plain / name;
    const fs::path dst = folder / name;
    const fs::path tmp = with_suffix(dst, LOCKING_SUFFIX);
    std::error_code kind;
    // A database that was never created is no failure; only a leftover temporary copy is cleared
    // away.
    if (!fs::is_regular_file(src, kind)) {
      remove_quietly(tmp);
      continue;
    }
    const ExportedCopy* copy = nullptr;
    for (const auto& e : exported)
      if (e.name == name) {
        copy = &e;
        break;
      }
    Result<void> outcome;
    // The early copy is used only if neither the plain file nor its -wal has changed since the
    // stamps were taken. If the account folder has the database by now, renaming would overwrite
    // its rows, so that case goes to the merge.
    if (copy && database_file_stamps(src) == copy->stamps && !exists_quietly(dst)) {
      std::error_code mv;
      fs::rename(tmp, dst, mv);
      if (mv) outcome = fail(incomplete_copy());
    } else {
      // The old temporary copy is stale or not wanted here, and an export needs a fresh file to
      // create its tables in.
      remove_quietly(tmp);
      if (!exists_quietly(dst)) {
        outcome = export_locked_copy(src, tmp, key);
        if (outcome) {
          std::error_code mv;
          fs::rename(tmp, dst, mv);
          if (mv) outcome = fail(incomplete_copy());
        }
      } else {
        outcome = merge_into_locked(name, src, dst, key);
      }
    }
    // A plain file that cannot be removed is logged but does not clear `complete`; has_home_files
    // still finds it at the end and turns the answer to false.
    if (outcome) {
      std::error_code rm;
      fs::remove(src, rm);
      if (rm) write_diag_log("app", "data: an unlocked copy could not be removed: " + rm.message(), "warn");
      remove_quietly(with_suffix(src, "-wal"));
      remove_quietly(with_suffix(src, "-shm"));
    } else {
      remove_quietly(tmp);
      write_diag_log("app", fmt::format("data: {} not locked yet: {}", name, fmt_app_error(outcome.error())), "warn");
      complete = false;
    }
  }
  seal_studio_projects(plain, folder, key);
  // Sealing the projects reports no result, so those it had to leave behind are noticed only
  // through this look at the plain folder.
  return complete && !has_home_files(plain);
}

}  // namespace vantora::data_home
