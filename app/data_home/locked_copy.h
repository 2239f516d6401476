#pragma once
// Moving the home's databases from the plain data folder into an account
// folder, locked with the account key: locked copies checked table by table,
// stamps that tell whether a plain file changed after its copy was made, and
// row-by-row merges into locked databases that exist already.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/data_home/data_home.h"
#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::data_home {

inline constexpr const char* LOCKING_SUFFIX = ".locking";
inline constexpr const char* INCOMPLETE_COPY = "the locked copy does not hold every row of the plain database";

struct FileStamp {
  uint64_t size = 0;
  std::optional<int64_t> time;  // last write, in 100-nanosecond ticks
  bool operator==(const FileStamp&) const = default;
};
using Stamps = std::vector<FileStamp>;  // the database file, then its -wal

// The database file's and its -wal's stamps; an absent or empty -wal gives
// size 0 and no time. Never fails (an unreadable file counts as absent).
Stamps database_file_stamps(const std::filesystem::path& db);

struct ExportedCopy {
  std::string name;  // one of HOME_DATABASES
  Stamps stamps;     // of the plain file just before its copy was made
};

// Whether `segments` of the schema ("main" or an attached "plain") has the
// `engine` column; false on any failure, an unknown schema included.
bool table_has_column(db::Connection& conn, const std::string& schema);

// The ordinary tables (no sqlite_ tables, no virtual tables).
Result<std::vector<std::string>> list_user_tables(db::Connection& conn);

// Writes `target` as a copy of `source` keyed with `key` and checks that
// every ordinary table has as many rows in the copy as in the source. The
// source is not changed.
Result<void> export_locked_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                                const DataKey& key);

// Tests: runs on the copy's connection between the export and the row
// counts (a copy that lost rows on its way).
void set_copy_check_hook(std::function<void(db::Connection& copy)> hook);

// Merges the rows of the plain database `source` that the locked `target`
// does not hold yet (`name` says which database it is). All or nothing:
// a failure leaves `target` as it was.
Result<void> merge_into_locked(const std::string& name, const std::filesystem::path& source,
                               const std::filesystem::path& target, const DataKey& key);

// Moves the three databases and the Studio projects of `plain` into
// `folder`: exported copies are put in place when their plain file is
// unchanged, made again when it changed, merged when the account folder
// holds the database already. Answers whether no home file is left in
// `plain`. Every failure is logged per file and leaves the plain file.
bool migrate_plain_data(const std::filesystem::path& plain, const std::filesystem::path& folder, const DataKey& key,
                        const std::vector<ExportedCopy>& exported);

}  // namespace vantora::data_home
