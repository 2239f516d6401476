#pragma once
// The data home: the folder where the account's own files (transcriptions.db,
// recordings.db, notes.db and the folder studio) are opened. It is the plain
// application data folder until the securing pass stores a home (the
// signed-in account's folder, locked with its 32-byte data key); every opener
// of those files reads it anew and keys a locked home's connection before
// anything else.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::data_home {

using DataKey = std::array<uint8_t, 32>;

// The home's databases, always handled in this order.
inline constexpr const char* TRANSCRIPTIONS_DB = "transcriptions.db";
inline constexpr const char* RECORDINGS_DB = "recordings.db";
inline constexpr const char* NOTES_DB = "notes.db";
inline constexpr std::array<const char*, 3> HOME_DATABASES = {TRANSCRIPTIONS_DB, RECORDINGS_DB, NOTES_DB};
inline constexpr const char* STUDIO_FOLDER = "studio";
inline constexpr const char* ACCOUNTS_FOLDER = "accounts";
inline constexpr const char* OWNER_MARKER = "unlocked-owner";

struct DataHome {
  std::filesystem::path folder;
  bool locked = false;
  std::optional<DataKey> key;  // present when the home is locked to the signed-in account

  bool operator==(const DataHome&) const = default;
};

// The plain application data folder, set by the set-up hook. Until then, and
// while no home is stored, current_data_home answers none (as after none is
// set: a program that ended, in tests that run several in one process).
void set_plain_data_folder(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> plain_data_folder();

// Stores the home every opener uses from now on (the securing pass); none
// goes back to the plain folder (tests and scripts only).
void store_data_home(std::optional<DataHome> home);

// The stored home, else the plain folder without a key, else none. Taken
// under the read side of the home's lock.
std::optional<DataHome> current_data_home();

// The read side of the home's lock, kept for the whole of one operation on
// a home file that is opened anew each time (notes, Studio projects), so the
// securing pass never moves or merges a file while such a write is on its
// way. Never call current_data_home or take the history or recordings lock
// while holding one: the pass takes those before the write side.
class HomeUse {
 public:
  const DataHome& home() const { return home_; }

 private:
  friend std::optional<HomeUse> use_data_home();
  HomeUse(std::shared_lock<std::shared_mutex> lock, DataHome home) : lock_(std::move(lock)), home_(std::move(home)) {}
  std::shared_lock<std::shared_mutex> lock_;
  DataHome home_;
};
// None when no home is known yet.
std::optional<HomeUse> use_data_home();

// The write side of the home's lock: the securing pass holds it while it
// moves the files and stores the new home.
class HomeSwitch {
 public:
  // What is stored now (none while only the plain fallback is answered).
  const std::optional<DataHome>& stored() const;
  void store(DataHome home);

 private:
  friend HomeSwitch switch_data_home(const std::function<void()>& before_waiting);
  explicit HomeSwitch(std::unique_lock<std::shared_mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::shared_mutex> lock_;
};
// Takes the write side; `before_waiting` runs when a reader holds it (tests
// watch the pass wait for an operation in progress).
HomeSwitch switch_data_home(const std::function<void()>& before_waiting = {});
// The stored home without the plain fallback (the pass's cheap "nothing to do").
std::optional<DataHome> stored_data_home();

// What a connection holder keeps beside its connection to tell homes apart:
// "<folder>|true" for a locked home, "<folder>|false" otherwise.
std::string home_identity(const DataHome& home);

// The 64 lower-case hex digits of SHA-256 over the user id's bytes: the
// account folder's name and the owner marker's text.
std::string account_digest(std::string_view user_id);
// <plain>/accounts/<digest>.
std::filesystem::path account_folder(const std::filesystem::path& plain, std::string_view user_id);

// The stored sign-in as the data home needs it; the assembly fills it from
// the account layer.
struct SignInSource {
  std::function<std::optional<std::string>()> user_id;
  // The 32 key bytes only when the stored key belongs to that user.
  std::function<std::optional<DataKey>(std::string_view user_id)> key_for_user;
};
void set_sign_in_source(SignInSource source);
std::optional<std::string> signed_in_user_id();

// The home the stored sign-in calls for: the account folder with its key
// when the signed-in user has one, else the plain folder; none before set-up.
// Creates no folder and reads no file.
std::optional<DataHome> account_data_home();

// Whether `folder` holds any home file: one of the three databases, or a
// project "<name>.json" in its studio folder. Only regular files count (a
// folder that happens to carry such a name is not data), and the -wal/-shm
// companions alone do not.
bool has_home_files(const std::filesystem::path& folder);

// Keys a connection with the raw 32-byte key; the first statement on a
// locked database.
Result<void> apply_db_key(db::Connection& conn, const DataKey& key);

// Opens a plain database read-write (created when missing) with the
// checkpoint on close off, so closing leaves the file and its -wal exactly as
// they were.
Result<db::Connection> open_plain_db(const std::filesystem::path& path);
// Opens a locked database read-write (created when missing), keyed first,
// with the checkpoint on close off.
Result<db::Connection> open_locked_db(const std::filesystem::path& path, const DataKey& key);

// Opens <home folder>/<file name> read-write (created when missing), making
// the folder first, and keys it when the home carries a key. A failed key,
// or a file that its key (or the lack of one) cannot read, closes the
// connection and answers the error ("file is not a database").
Result<db::Connection> open_home_db(const DataHome& home, const std::string& file_name);

}  // namespace vantora::data_home
