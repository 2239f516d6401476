#pragma once
// The data home: the folder where the account's own databases
// (transcriptions.db, recordings.db, notes.db) are opened. It is the plain
// application data folder until a home is stored (the signed-in account's
// folder, locked with its 32-byte data key); every opener of those files
// reads it anew and keys a locked home's connection before anything else.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::data_home {

using DataKey = std::array<uint8_t, 32>;

struct DataHome {
  std::filesystem::path folder;
  bool locked = false;
  std::optional<DataKey> key;  // present when the home is locked to the signed-in account

  bool operator==(const DataHome&) const = default;
};

// The plain application data folder, set by the set-up hook. Until then, and
// while no home is stored, current_data_home answers none.
void set_plain_data_folder(const std::filesystem::path& folder);
std::optional<std::filesystem::path> plain_data_folder();

// Stores the home every opener uses from now on (the securing pass); none
// goes back to the plain folder.
void store_data_home(std::optional<DataHome> home);

// The stored home, else the plain folder without a key, else none (also when
// the lock is poisoned). Taken under the read side of the home's lock.
std::optional<DataHome> current_data_home();

// What a connection holder keeps beside its connection to tell homes apart:
// "<folder>|true" for a locked home, "<folder>|false" otherwise.
std::string home_identity(const DataHome& home);

// Keys a connection with the raw 32-byte key; the first statement on a
// locked database.
Result<void> apply_db_key(db::Connection& conn, const DataKey& key);

// Opens <home folder>/<file name> read-write (created when missing), making
// the folder first, and keys it when the home carries a key. A failed key,
// or a file that its key (or the lack of one) cannot read, closes the
// connection and answers the error ("file is not a database").
Result<db::Connection> open_home_db(const DataHome& home, const std::string& file_name);

}  // namespace vantora::data_home
