#pragma once
// Sermon notes in notes.db of the current data home (keyed when the home is
// locked to the account), opened anew by every operation and held under the
// read side of the home's lock, so the securing pass never moves the file
// while a note is being written. Legacy note files (one JSON file per note in
// <app data>/notes) are taken in at every open.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/data_home/data_home.h"
#include "app/db/connection.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::notes {

inline constexpr const char* LEGACY_NOTES_FOLDER = "notes";
inline constexpr size_t PREVIEW_CHARS = 120;
inline constexpr const char* NOTES_UPDATED_EVENT = "notes_updated";
// A sermon's notes are some kilobytes of text; 2 MiB is more than a year of
// sermons. A title is a line.
inline constexpr size_t NOTE_CONTENT_MAX_BYTES = 2097152;
inline constexpr size_t NOTE_TITLE_MAX_BYTES = 4096;

struct Note {
  std::string id;
  std::string title;
  std::string display_title;
  std::string content;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  bool operator==(const Note&) const = default;
};
VANTORA_RECORD(Note);

struct NoteSummary {
  std::string id;
  std::string title;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string preview;
  bool operator==(const NoteSummary&) const = default;
};
VANTORA_RECORD(NoteSummary);

// The content without "#" and "*", its first 120 characters, trimmed.
std::string note_preview(std::string_view content);

// Opens notes.db in the home, brings its schema up to date and takes in the
// legacy files of <app_data_dir>/notes.
Result<db::Connection> open_notes_db(const std::filesystem::path& app_data_dir, const data_home::DataHome& home);

// An open notes.db with the home's read side held for as long as it lives.
class NotesDb {
 public:
  db::Connection& conn() { return conn_; }
  const data_home::DataHome& home() const { return use_.home(); }

 private:
  friend Result<NotesDb> use_notes_db(state::AppState& state);
  NotesDb(data_home::HomeUse use, db::Connection conn) : use_(std::move(use)), conn_(std::move(conn)) {}
  data_home::HomeUse use_;  // declared first: released after the connection closes
  db::Connection conn_;
};
// "app data dir not resolved" (configuration) without a data folder or home.
// A notes.db that SQLite finds damaged is kept aside as
// notes.db.damaged-<ms>, the operator told, and a fresh file opened.
Result<NotesDb> use_notes_db(state::AppState& state);

// Opens the notes ahead of their first user, so a damaged file is said at start.
Result<void> notes_open_at_start(state::AppState& state);

// Called with a note's id after a save or delete; failures are its own.
using NotesEmit = std::function<void(const std::string& id)>;

Result<std::vector<NoteSummary>> notes_list(state::AppState& state);
// Null only when there is no such note; a failing read is an error.
Result<std::optional<Note>> notes_get(state::AppState& state, std::string_view id);
// Without an id a new "note-<ms>" id is made that no stored note has.
Result<Note> notes_save(state::AppState& state, const std::optional<std::string>& id, const std::string& title,
                        const std::string& content, const std::optional<std::string>& display_title,
                        const NotesEmit& emit, const base::Clock& clock = *base::system_clock());
// The save without the event. A note over the sizes above is refused in
// words and nothing is written.
Result<Note> save_note(state::AppState& state, const std::optional<std::string>& id, const std::string& title,
                       const std::string& content, const std::optional<std::string>& display_title,
                       const base::Clock& clock = *base::system_clock());
Result<void> notes_delete(state::AppState& state, std::string_view id, const NotesEmit& emit);

// Milliseconds since 1970, 0 for a clock set before it.
int64_t note_time_ms(const base::Clock& clock);

}  // namespace vantora::notes
