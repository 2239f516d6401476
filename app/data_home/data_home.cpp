/*
 * Keeps the process-wide answer to where the account's files live and opens the databases there.
 * One shared mutex guards both the plain folder and the stored home: openers read under its shared
 * side, and a switch holds the exclusive side until it is destroyed. The sign-in callbacks sit
 * behind a separate mutex. account_data_home only works out which home the sign-in calls for;
 * nothing changes for the openers until that home is stored.
 */
#include "app/data_home/data_home.h"

#include <mutex>
#include <system_error>

#include "app/shell/digest.h"

namespace vantora::data_home {

namespace fs = std::filesystem;

namespace {

struct HomeCell {
  std::shared_mutex m;
  std::optional<fs::path> plain;
  std::optional<DataHome> stored;
};

HomeCell& cell() {
  static HomeCell c;
  return c;
}

struct SignInCell {
  std::mutex m;
  SignInSource source;
};

SignInCell& sign_in_cell() {
  static SignInCell c;
  return c;
}

// Copies the callbacks out under the lock, so they run after it is released and may take their
// time or call back into this module.
SignInSource sign_in_source() {
  std::lock_guard l(sign_in_cell().m);
  return sign_in_cell().source;
}

// The caller must already hold the cell's lock, on either side. A stored home wins over the plain
// folder.
std::optional<DataHome> answer(const HomeCell& c) {
  if (c.stored) return c.stored;
  if (c.plain) return DataHome{*c.plain, false, std::nullopt};
  return std::nullopt;
}

// The error code overload makes a missing or unreadable path answer false instead of throwing.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

void set_plain_data_folder(std::optional<fs::path> folder) {
  std::unique_lock l(cell().m);
  cell().plain = std::move(folder);
}

std::optional<fs::path> plain_data_folder() {
  std::shared_lock l(cell().m);
  return cell().plain;
}

void store_data_home(std::optional<DataHome> home) {
  std::unique_lock l(cell().m);
  cell().stored = std::move(home);
}

std::optional<DataHome> current_data_home() {
  std::shared_lock l(cell().m);
  return answer(cell());
}

std::optional<DataHome> stored_data_home() {
  std::shared_lock l(cell().m);
  return cell().stored;
}

std::optional<HomeUse> use_data_home() {
  std::shared_lock l(cell().m);
  auto home = answer(cell());
  if (!home) return std::nullopt;
  // The lock moves into the result, so the home cannot be switched until the caller lets go of it.
  return HomeUse(std::move(l), std::move(*home));
}

// Takes no lock, because this object already holds the write side and the mutex is not recursive:
// locking again here would be undefined behaviour, typically a deadlock.
const std::optional<DataHome>& HomeSwitch::stored() const { return cell().stored; }
void HomeSwitch::store(DataHome home) { cell().stored = std::move(home); }

HomeSwitch switch_data_home(const std::function<void()>& before_waiting) {
  // Tries first, so the callback runs only when the lock is really taken; it is called before the
  // blocking wait.
  std::unique_lock l(cell().m, std::try_to_lock);
  if (!l.owns_lock()) {
    if (before_waiting) before_waiting();
    l.lock();
  }
  return HomeSwitch(std::move(l));
}

// Goes by the presence of a key and not by the `locked` flag, and puts no key bytes in the text.
std::string home_identity(const DataHome& home) {
  return home.folder.string() + (home.key ? "|true" : "|false");
}

std::string account_digest(std::string_view user_id) { return sha256_hex(user_id); }

fs::path account_folder(const fs::path& plain, std::string_view user_id) {
  return plain / ACCOUNTS_FOLDER / account_digest(user_id);
}

void set_sign_in_source(SignInSource source) {
  std::lock_guard l(sign_in_cell().m);
  sign_in_cell().source = std::move(source);
}

std::optional<std::string> signed_in_user_id() {
  auto source = sign_in_source();
  return source.user_id ? source.user_id() : std::nullopt;
}

// The user id is asked for once and used for both the key and the folder, so the two belong
// together. Without a user or a fitting key the answer is the plain folder.
std::optional<DataHome> account_data_home() {
  auto plain = plain_data_folder();
  if (!plain) return std::nullopt;
  auto source = sign_in_source();
  auto user = source.user_id ? source.user_id() : std::nullopt;
  if (user && source.key_for_user) {
    if (auto key = source.key_for_user(*user)) return DataHome{account_folder(*plain, *user), true, *key};
  }
  return DataHome{*plain, false, std::nullopt};
}

bool has_home_files(const fs::path& folder) {
  for (const char* name : HOME_DATABASES)
    if (is_regular(folder / name)) return true;
  std::error_code ec;
  fs::directory_iterator it(folder / STUDIO_FOLDER, ec);
  // A missing studio folder ends up here and means that there are no projects.
  if (ec) return false;
  for (const auto& entry : it) {
    std::error_code kind;
    if (entry.path().extension() == ".json" && entry.is_regular_file(kind)) return true;
  }
  return false;
}

Result<void> apply_db_key(db::Connection& conn, const DataKey& key) { return conn.apply_raw_key(key); }

Result<db::Connection> open_plain_db(const fs::path& path) {
  auto conn = TRY(db::Connection::open(path));
  // Without it a close may checkpoint; the stamps notice and the copy is made again.
  (void)conn.set_no_checkpoint_on_close(true);
  return conn;
}

Result<db::Connection> open_locked_db(const fs::path& path, const DataKey& key) {
  auto conn = TRY(db::Connection::open(path));
  // The key must go in before any other statement; if that fails, the connection is closed and the
  // key's error is returned.
  if (auto keyed = apply_db_key(conn, key); !keyed) {
    (void)conn.close();
    return fail(std::move(keyed).error());
  }
  (void)conn.set_no_checkpoint_on_close(true);
  return conn;
}

// Unlike the two openers above, this one creates the folder, leaves the checkpoint setting alone
// and proves that the file can be read before handing out the connection.
Result<db::Connection> open_home_db(const DataHome& home, const std::string& file_name) {
  std::error_code ec;
  fs::create_directories(home.folder, ec);  // a missing folder fails the open below
  auto conn = db::Connection::open(home.folder / file_name);
  if (!conn) return fail(std::move(conn).error());
  if (home.key) {
    if (auto keyed = apply_db_key(*conn, *home.key); !keyed) {
      (void)conn->close();
      return fail(std::move(keyed).error());
    }
  }
  // A key that does not fit (or a locked file opened without one) shows at
  // the first read: make that the open's own clear failure.
  if (auto readable = conn->check_readable(); !readable) {
    (void)conn->close();
    return fail(std::move(readable).error());
  }
  return conn;
}

}  // namespace vantora::data_home
