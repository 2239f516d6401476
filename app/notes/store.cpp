/*
 * Keeps notes in a SQLite file that is opened anew for each operation, and goes on in a fresh file
 * when that one is damaged. Listing, reading, saving and deleting go through with_notes_db, which
 * takes the mend lock, opens the file by use_notes_db and runs the operation on it. Opening
 * readies the table and takes in legacy files, so an operation finds both done. Damage met while
 * opening or operating moves the file aside, adds a notice and leads to another try. The mend lock
 * is taken before the home, and events are sent after both are released.
 */
#include "app/notes/store.h"

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "app/shell/file_notices.h"
#include "app/shell/log.h"
#include "app/shell/size_text.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"

namespace vantora::notes {

using records::field;
using records::Presence;

// The field order is also the order of the array form: ["arr","Arr","Shown","y",3,4] sets id,
// title, display title, content and the two times. Only the display title may be absent; a file
// without "createdAt" is not taken in.
VANTORA_RECORD(Note) {
  static const records::RecordDesc<Note> d("Note", {
      field<&Note::id>("id"),
      field<&Note::title>("title"),
      field<&Note::display_title>("displayTitle", Presence::Defaulted),
      field<&Note::content>("content"),
      field<&Note::created_at>("createdAt"),
      field<&Note::updated_at>("updatedAt"),
  });
  return d;
}

VANTORA_RECORD(NoteSummary) {
  static const records::RecordDesc<NoteSummary> d("NoteSummary", {
      field<&NoteSummary::id>("id"),
      field<&NoteSummary::title>("title"),
      field<&NoteSummary::created_at>("createdAt"),
      field<&NoteSummary::updated_at>("updatedAt"),
      field<&NoteSummary::preview>("preview"),
  });
  return d;
}

std::string note_preview(std::string_view content) {
  std::string kept;
  // Counts code points, not bytes, so the cut never falls inside a character.
  size_t chars = 0;
  size_t i = 0;
  while (i < content.size() && chars < PREVIEW_CHARS) {
    const size_t start = i;
    const char32_t c = utf8_next(content, i);
    // Markers are passed over before the count and use up none of the 120 characters: 200 stars
    // give an empty preview.
    if (c == U'#' || c == U'*') continue;
    kept.append(content.substr(start, i - start));
    ++chars;
  }
  // Trimmed after the cut, so outer blanks do count: four blanks and 130 letters give 116 letters.
  return std::string(trim_unicode(kept));
}

int64_t note_time_ms(const base::Clock& clock) {
  const int64_t ms = clock.unix_ms();
  return ms < 0 ? 0 : ms;
}

namespace {

// Run at every open, so it has to leave an existing table as it is. The ON CONFLICT(id) clauses
// below rest on the primary key.
constexpr const char* CREATE_NOTES =
    "CREATE TABLE IF NOT EXISTS notes (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  title TEXT NOT NULL DEFAULT '',\n"
    "  display_title TEXT NOT NULL DEFAULT '',\n"
    "  content TEXT NOT NULL DEFAULT '',\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ")";

// Gives nothing for a file that cannot be opened, fails while being read or is not UTF-8; the
// caller then leaves it in place. An empty file comes back as empty text, since only `in` is
// checked and not the stream it is copied into.
std::optional<std::string> read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(s).str();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// One file per note. A note already stored is left alone unless the file is
// newer, so a note edited after an earlier copy was taken in is not lost.
void take_in_legacy_notes(db::Connection& conn, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A missing folder ends here and is no error, as the take-in runs at every open.
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto path = it->path();
    // Upper and lower case differ here, so "CAPS.JSON" is skipped and stays in the folder.
    if (path.extension() != ".json") continue;
    auto text = read_text_file(path);
    if (!text) continue;
    auto note = records::from_json_text<Note>(*text);
    if (!note) continue;
    // created_at is not in the update, so a replaced note keeps its stored creation time. Against
    // a note stored at 1760000000000, a file at 5 changes nothing and one at 1760000009999
    // replaces the text.
    auto stored = conn.execute(
        "INSERT INTO notes (id, title, display_title, content, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(id) DO UPDATE SET title = excluded.title, display_title = excluded.display_title, "
        "content = excluded.content, updated_at = excluded.updated_at "
        "WHERE excluded.updated_at > notes.updated_at",
        {note->id, note->title, note->display_title, note->content, note->created_at, note->updated_at});
    // The file is removed only once the statement went through, which includes the case where the
    // stored note won. Should the removal fail, the next open finds a file that is not newer and
    // changes nothing.
    if (!stored) continue;
    std::error_code rm;
    std::filesystem::remove(path, rm);
  }
  std::error_code rm;
  std::filesystem::remove(folder, rm);  // fails while skipped files remain
}

// Columns are read by position, so this order must match the SELECT in notes_list. The whole
// content is read and then cut to the preview.
Result<NoteSummary> summary_row(const db::Row& r) {
  NoteSummary s;
  s.id = TRY(r.get<std::string>(0));
  s.title = TRY(r.get<std::string>(1));
  s.preview = note_preview(TRY(r.get<std::string>(2)));
  s.created_at = TRY(r.get<int64_t>(3));
  s.updated_at = TRY(r.get<int64_t>(4));
  return s;
}

// The positions follow the SELECT in notes_get. A column that does not read as its type ends the
// row with an error.
Result<Note> note_row(const db::Row& r) {
  Note n;
  n.id = TRY(r.get<std::string>(0));
  n.title = TRY(r.get<std::string>(1));
  n.display_title = TRY(r.get<std::string>(2));
  n.content = TRY(r.get<std::string>(3));
  n.created_at = TRY(r.get<int64_t>(4));
  n.updated_at = TRY(r.get<int64_t>(5));
  return n;
}

// Told by the wording of SQLite's message. save_note uses it to tell an id already taken, worth
// another try, from an error that ends the save.
bool is_constraint_failure(const AppError& e) {
  return e.message.find("UNIQUE constraint failed") != std::string::npos ||
         e.message.find("constraint failed") != std::string::npos;
}

}  // namespace

Result<db::Connection> open_notes_db(const std::filesystem::path& app_data_dir, const data_home::DataHome& home) {
  auto conn = TRY(data_home::open_home_db(home, data_home::NOTES_DB));
  (void)conn.execute_batch("PRAGMA journal_mode = WAL");
  // A failure here ends the open and reaches use_notes_db, which looks at it for damage; the
  // results of the journal mode and of the added column are dropped.
  TRY(conn.execute_batch(CREATE_NOTES));
  // Files made before display titles existed get the column; on any other
  // file this fails harmlessly.
  (void)conn.execute_batch("ALTER TABLE notes ADD COLUMN display_title TEXT NOT NULL DEFAULT ''");
  // Comes last because the take-in writes display_title, which an older file has only after the
  // step above.
  take_in_legacy_notes(conn, app_data_dir / LEGACY_NOTES_FOLDER);
  return conn;
}

namespace {

// Held while a damaged file may be moved aside, so that a second look at
// the damage never moves the fresh file that took its place.
std::recursive_mutex& notes_mend_lock() {
  // Recursive because with_notes_db holds it while use_notes_db takes it again on the same thread.
  static std::recursive_mutex m;
  return m;
}

// notes.db found damaged: moved aside and said. Answers whether a fresh file
// can take its place.
bool set_aside_damaged_notes(const data_home::DataHome& home, const AppError& why) {
  if (!db::is_damaged_file_error(why, home.key.has_value())) return false;
  auto kept = db::set_aside_damaged_file(home.folder / data_home::NOTES_DB, base::system_clock()->unix_ms());
  if (!kept) {
    write_diag_log("app", fmt::format("notes.db is damaged ({}) and could not be set aside: {}", why.message,
                                      kept.error().message), "error");
    add_file_notice({data_home::NOTES_DB, "Notes file damaged",
                     fmt::format("Vantora's notes file (notes.db in {}) is damaged and could not be moved aside, so "
                                 "notes cannot be read or saved. Copy what you need into another program for now.",
                                 utf8_lossy(home.folder.string())),
                     std::nullopt, 0});
    // False keeps the caller from opening again, which would meet the same damaged file.
    return false;
  }
  write_diag_log("app", fmt::format("notes.db is damaged ({}); kept as {}, notes go on in a fresh file", why.message,
                                    kept->string()), "error");
  add_file_notice({data_home::NOTES_DB, "Notes file damaged",
                   fmt::format("Vantora's notes file (notes.db) is damaged, so notes are now saved in a fresh notes "
                               "file beside it. The damaged file is kept as {} in {}; the notes saved in it are not "
                               "listed here.",
                               utf8_lossy(kept->filename().string()), utf8_lossy(home.folder.string())),
                   kept->string(), 0});
  return true;
}

// Runs `op` on notes.db; when the file turns out damaged part-way (a page
// that does not read), it is moved aside and `op` runs once more on a fresh one.
template <class Op>
auto with_notes_db(state::AppState& state, Op&& op) -> decltype(op(std::declval<NotesDb&>())) {
  // Held through the whole operation, so operations that come through here run one at a time. `op`
  // may run twice, so it must build its result from the start on each run.
  std::lock_guard l(notes_mend_lock());
  {
    auto db = TRY(use_notes_db(state));
    auto done = op(db);
    if (done) return done;
    (void)db.conn().close();
    // The connection is closed before the file is moved, while `db` still holds the home that
    // names the folder. An error other than damage goes back unchanged and `op` is not run again.
    if (!set_aside_damaged_notes(db.home(), done.error())) return done;
  }
  // The home's lock is let go before it is taken again.
  auto fresh = TRY(use_notes_db(state));
  // Whatever the second run answers is final.
  return op(fresh);
}

}  // namespace

Result<NotesDb> use_notes_db(state::AppState& state) {
  auto dir = TRY(state::data_dir_for_open(state));
  // Taken before the home, the same order as in with_notes_db. It covers the opening only: the
  // NotesDb that is returned holds the home but not this lock.
  std::lock_guard l(notes_mend_lock());
  auto use = data_home::use_data_home();
  if (!use) return fail(AppError::configuration("app data dir not resolved"));
  // `dir` only serves to find the legacy folder; notes.db is opened in the home, which may be a
  // different folder.
  auto conn = open_notes_db(dir, use->home());
  if (!conn && set_aside_damaged_notes(use->home(), conn.error())) conn = open_notes_db(dir, use->home());
  if (!conn) return fail(std::move(conn).error());
  return NotesDb(std::move(*use), std::move(*conn));
}

Result<void> notes_open_at_start(state::AppState& state) {
  return with_notes_db(state, [](NotesDb& db) -> Result<void> {
    // The number itself is dropped. The query makes SQLite read the stored notes, so damage that
    // the open did not meet can show here and be dealt with by with_notes_db.
    TRY(db.conn().query_value<int64_t>("SELECT count(*) FROM notes"));
    return {};
  });
}

Result<std::vector<NoteSummary>> notes_list(state::AppState& state) {
  return with_notes_db(state, [](NotesDb& db) {
    return db.conn().query_map("SELECT id, title, content, created_at, updated_at FROM notes ORDER BY updated_at DESC",
                               {}, summary_row);
  });
}

Result<std::optional<Note>> notes_get(state::AppState& state, std::string_view id) {
  return with_notes_db(state, [&](NotesDb& db) {
    return db.conn().query_optional(
        "SELECT id, title, display_title, content, created_at, updated_at FROM notes WHERE id = ?1", {id}, note_row);
  });
}

Result<Note> notes_save(state::AppState& state, const std::optional<std::string>& id, const std::string& title,
                        const std::string& content, const std::optional<std::string>& display_title,
                        const NotesEmit& emit, const base::Clock& clock) {
  // A refused or failed save returns here, so no event is sent for it.
  Note note = TRY(save_note(state, id, title, content, display_title, clock));
  // Sent once the file and the home are let go.
  if (emit) emit(note.id);
  return note;
}

Result<Note> save_note(state::AppState& state, const std::optional<std::string>& id, const std::string& title,
                       const std::string& content, const std::optional<std::string>& display_title,
                       const base::Clock& clock) {
  // Counted in bytes, not characters: 2097152 passes and one more is refused. Both size checks run
  // before the file is opened.
  if (content.size() > NOTE_CONTENT_MAX_BYTES)
    return fail(AppError::invalid_input("This note comes to " + size_text(content.size()) +
                                        "; a note can hold at most " + size_text(NOTE_CONTENT_MAX_BYTES) +
                                        ". Nothing was saved: split it into two notes."));
  // Without a display title the second entry is the title again, so the loop never meets a null
  // pointer.
  for (const std::string* line : {&title, display_title ? &*display_title : &title})
    if (line->size() > NOTE_TITLE_MAX_BYTES)
      return fail(AppError::invalid_input("A note's title can be at most " + size_text(NOTE_TITLE_MAX_BYTES) +
                                          " long; this one is " + size_text(line->size()) + ". Nothing was saved."));
  return with_notes_db(state, [&](NotesDb& db) -> Result<Note> {
    // Built inside the lambda because with_notes_db may run it twice; a second run starts from an
    // empty Note and reads the clock again.
    Note note;
    note.title = title;
    note.content = content;
    note.display_title = display_title.value_or("");
    note.updated_at = note_time_ms(clock);
    if (!id) {
      // A new note never takes over another one saved in the same millisecond.
      const std::string base = "note-" + std::to_string(note.updated_at);
      // The primary key decides whether an id is free, so no other writer can slip in between a
      // look-up and the insert. At 1760000000000 the first note gets "note-1760000000000" and the
      // next one "note-1760000000000-1".
      for (int attempt = 0;; ++attempt) {
        note.id = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        auto made = db.conn().execute(
            "INSERT INTO notes (id, title, display_title, content, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
            {note.id, note.title, note.display_title, note.content, note.updated_at});
        if (made) break;
        // Attempts 0 to 1000 are made, 1001 inserts at most, so a constraint that no new id can
        // satisfy still ends the loop.
        if (!is_constraint_failure(made.error()) || attempt >= 1000) return fail(std::move(made).error());
      }
      note.created_at = note.updated_at;
    } else {
      // An empty id also counts as given. For a stored id the update leaves created_at out, so the
      // old time comes back; for a new one it is the time just written.
      note.id = *id;
      // The stored creation time comes back from the write itself.
      note.created_at = TRY(db.conn().query_row(
          "INSERT INTO notes (id, title, display_title, content, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?5) "
          "ON CONFLICT(id) DO UPDATE SET title = excluded.title, display_title = excluded.display_title, "
          "content = excluded.content, updated_at = excluded.updated_at "
          "RETURNING created_at",
          {note.id, note.title, note.display_title, note.content, note.updated_at},
          [](const db::Row& r) { return r.get<int64_t>(0); }));
    }
    return note;
  });
}

Result<void> notes_delete(state::AppState& state, std::string_view id, const NotesEmit& emit) {
  // Deleting an id that no note has succeeds too, so its event is sent as well.
  TRY(with_notes_db(state, [&](NotesDb& db) { return db.conn().execute("DELETE FROM notes WHERE id = ?1", {id}); }));
  if (emit) emit(std::string(id));
  return {};
}

}  // namespace vantora::notes
