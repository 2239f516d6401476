#pragma once
// user-songs.db, the program's writable store beside the shipped songs.db:
// where both live, how they are opened, the schema with its migrations, and
// the slot of the application state that holds them for the run.
//
// Every use goes through with_songs_db: it takes the slot's lock, opens both
// files on first use and runs the caller's work while the lock is held.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/db/connection.h"
#include "app/shell/error.h"
#include "app/state/app_state.h"
#include "app/state/db_slot.h"

namespace vantora::user_db {

inline constexpr const char* USER_DB_FILE = "user-songs.db";

struct SongsDb {
  db::Connection user;                    // user-songs.db, read-write
  std::optional<db::Connection> shipped;  // data/songs.db under the resources, read-only, immutable
  // The user songs table has source_url (after the migrations); the shipped
  // database is always read as if it had none.
  bool has_source_url = false;
};

// One statement of the creation batch, run in the order of the list.
struct SchemaStatement {
  std::string_view name;
  std::string_view sql;
};

// One migration, run before the creation batch on every open. "duplicate
// column" and "no such table" are the expected answers of a current and of
// a new file; any other failure is logged with `warning` under `target`.
struct Migration {
  std::string_view sql;
  std::string_view warning;
  std::string_view target;
};

// Opens the shipped database (when a path is given and it opens; a failure is
// one warning and no shipped songs) and the user database, which is created
// when missing. A failure of the user file or of the schema is a database
// error.
Result<SongsDb> open_songs_db(const std::optional<std::filesystem::path>& shipped,
                              const std::filesystem::path& user);

// The start of the error of a damaged user-songs.db. Meeting it also tells the operator, once, with
// the file's folder.
inline constexpr const char* USER_FILE_DAMAGED = "Your songs and library file user-songs.db is damaged";
AppError user_file_damaged(const std::filesystem::path& user, const AppError& why);
bool is_user_file_damaged(const AppError& e);

// The shipped songs alone, with an empty user side that keeps nothing: what
// the songs list and search answer while user-songs.db is damaged.
Result<SongsDb> open_shipped_songs_only(const std::optional<std::filesystem::path>& shipped);

// <resource folder>/data/songs.db, when the file is there.
std::optional<std::filesystem::path> shipped_songs_db_path(const std::optional<std::filesystem::path>& resources);

// The file: URI through which a database file is opened read-only: "%", " ",
// "?" and "#" escaped, backslashes turned, "?immutable=1" when asked.
std::string sqlite_file_uri(const std::filesystem::path& path, bool immutable);

// The slot's lock text: "songs db lock poisoned".
struct SongsDbSlot : state::DbSlot<SongsDb> {
  SongsDbSlot() : DbSlot("songs db") {}
};

// The open routine of the slot: the shipped file under the state's resource
// folder, the user file in the data folder ("app data dir not resolved"
// while there is none).
Result<SongsDb> open_songs_slot(state::AppState& state);

template <class Work>
auto with_songs_db(state::AppState& state, Work&& work) {
  return state.part<SongsDbSlot>().with([&] { return open_songs_slot(state); }, std::forward<Work>(work));
}

}  // namespace vantora::user_db
