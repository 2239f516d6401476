#include "app/data_home/data_home.h"

#include <shared_mutex>
#include <system_error>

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

}  // namespace

void set_plain_data_folder(const fs::path& folder) {
  std::unique_lock l(cell().m);
  cell().plain = folder;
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
  if (cell().stored) return cell().stored;
  if (cell().plain) return DataHome{*cell().plain, false, std::nullopt};
  return std::nullopt;
}

std::string home_identity(const DataHome& home) {
  return home.folder.string() + (home.key ? "|true" : "|false");
}

Result<void> apply_db_key(db::Connection& conn, const DataKey& key) { return conn.apply_raw_key(key); }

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
