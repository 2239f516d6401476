#include "app/recordings/index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/base/file.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::recordings {

namespace fs = std::filesystem;

namespace {

constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS recordings (
  path TEXT PRIMARY KEY,
  started_at_ms INTEGER
);
CREATE TABLE IF NOT EXISTS recording_points (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL,
  ts_ms INTEGER NOT NULL,
  label TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_points_path ON recording_points(path);
)sql";

constexpr const char* ADD_POINT = "INSERT INTO recording_points (path, ts_ms, label) VALUES (?1, ?2, ?3)";

// Side files are a few markers; anything larger is not one of ours.
constexpr uint64_t SIDE_FILE_MAX_BYTES = 4u << 20;

// The connection and the home it was opened in, behind one lock that every
// operation holds from opening to its last statement.
struct Slot {
  std::mutex m;
  std::optional<std::string> identity;
  std::optional<db::Connection> conn;
};
Slot& slot() {
  static auto* s = new Slot();  // never destroyed: the start-up pass may still run at exit
  return *s;
}

// The connection for the current home, opened or reopened under the held lock.
db::Connection* connection(Slot& s) {
  auto home = data_home::current_data_home();
  if (!home) return nullptr;
  const std::string identity = data_home::home_identity(*home);
  if (s.conn && s.identity == identity) return &*s.conn;
  auto opened = open_recordings_db(*home);
  if (!opened) {
    write_diag_log("broadcast", "recording data unavailable: " + fmt_app_error(opened.error()), "error");
    return nullptr;
  }
  if (s.conn) (void)s.conn->close();
  s.conn.emplace(std::move(*opened));
  s.identity = identity;
  return &*s.conn;
}

class HeldRecordings final : public data_home::HeldConnection {
 public:
  explicit HeldRecordings(Slot& s) : s_(s), lock_(s.m) {}
  void drop() override {
    if (s_.conn) (void)s_.conn->close();
    s_.conn.reset();
    s_.identity.reset();
  }

 private:
  Slot& s_;
  std::unique_lock<std::mutex> lock_;
};

bool statement_failed(const AppError& e) {
  write_diag_log("broadcast", "recording data: " + fmt_app_error(e), "warn");
  return false;
}

// Runs `body` in one deferred transaction; a failed statement rolls it back.
template <class F>
bool in_transaction(db::Connection& conn, F&& body) {
  auto tx = conn.begin();
  if (!tx) return statement_failed(tx.error());
  if (auto r = body(); !r) {
    (void)tx->rollback();
    return statement_failed(r.error());
  }
  if (auto c = tx->commit(); !c) {
    (void)tx->rollback();
    return statement_failed(c.error());
  }
  return true;
}

template <class F>
bool with_connection(F&& op) {
  Slot& s = slot();
  std::lock_guard<std::mutex> lock(s.m);
  db::Connection* conn = connection(s);
  if (conn == nullptr) return false;
  return op(*conn);
}

std::optional<std::string> read_small_file(const fs::path& path) {
  auto file = base::RegularFile::open(path);
  if (!file) return std::nullopt;
  auto bytes = file->read_all(SIDE_FILE_MAX_BYTES);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<int64_t> read_start_file(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("startedAtMs");
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// "<stem>" of the side file `name`, or none when it is not one of ours.
std::optional<std::string> side_file_stem(const std::string& name) {
  for (std::string_view ending : {".markers.json.tmp", ".markers.json", ".start.json"}) {
    if (!name.ends_with(ending)) continue;
    std::string stem = name.substr(0, name.size() - ending.size());
    if (!stem.starts_with(RECORDING_NAME_PREFIX)) return std::nullopt;
    return stem;
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<data_home::HeldConnection> hold_recordings_for_securing() {
  return std::make_unique<HeldRecordings>(slot());
}

Result<db::Connection> open_recordings_db(const data_home::DataHome& home) {
  auto conn = data_home::open_home_db(home, RECORDINGS_DB_FILE);
  if (!conn) return conn;
  // A pragma that does not take leaves the file usable; the tables must be there.
  (void)conn->pragma_set("journal_mode", "WAL");
  (void)conn->pragma_set("synchronous", "NORMAL");
  if (auto made = conn->execute_batch(SCHEMA); !made) {
    (void)conn->close();
    return fail(std::move(made).error());
  }
  return conn;
}

bool recording_index_begin(const std::string& key, int64_t started_at_ms) {
  return with_connection([&](db::Connection& conn) {
    return in_transaction(conn, [&]() -> Result<void> {
      TRY(conn.execute("INSERT OR REPLACE INTO recordings (path, started_at_ms) VALUES (?1, ?2)", {key, started_at_ms}));
      TRY(conn.execute("DELETE FROM recording_points WHERE path = ?1", {key}));
      return {};
    });
  });
}

bool recording_index_add_point(const std::string& key, int64_t ts_ms, const std::string& label) {
  return with_connection([&](db::Connection& conn) {
    if (auto r = conn.execute(ADD_POINT, {key, ts_ms, label}); !r) return statement_failed(r.error());
    return true;
  });
}

bool recording_index_forget(const std::string& key) {
  return with_connection([&](db::Connection& conn) {
    if (auto r = conn.execute("DELETE FROM recording_points WHERE path = ?1", {key}); !r)
      return statement_failed(r.error());
    if (auto r = conn.execute("DELETE FROM recordings WHERE path = ?1", {key}); !r) return statement_failed(r.error());
    return true;
  });
}

std::optional<std::vector<IndexedRecording>> recording_index_list() {
  std::optional<std::vector<IndexedRecording>> out;
  (void)with_connection([&](db::Connection& conn) {
    auto rows = conn.query_map(
        "SELECT r.path, r.started_at_ms, (SELECT COUNT(*) FROM recording_points p WHERE p.path = r.path) "
        "FROM recordings r ORDER BY r.started_at_ms IS NULL, r.started_at_ms DESC, r.path DESC LIMIT ?1",
        {static_cast<int64_t>(MAX_LISTED_RECORDINGS)}, [](const db::Row& r) -> Result<IndexedRecording> {
          IndexedRecording rec;
          rec.key = TRY(r.get<std::string>(0));
          rec.started_at_ms = TRY(r.get<std::optional<int64_t>>(1));
          rec.points = TRY(r.get<int64_t>(2));
          return rec;
        });
    if (!rows) return statement_failed(rows.error());
    out = std::move(*rows);
    return true;
  });
  return out;
}

bool recording_index_has(const std::string& key) {
  bool found = false;
  (void)with_connection([&](db::Connection& conn) {
    auto any = conn.query_value<int64_t>("SELECT EXISTS(SELECT 1 FROM recordings WHERE path = ?1)", {key});
    if (!any) return statement_failed(any.error());
    found = *any != 0;
    return true;
  });
  return found;
}

bool recording_index_rename(const std::string& from, const std::string& to) {
  return with_connection([&](db::Connection& conn) {
    return in_transaction(conn, [&]() -> Result<void> {
      TRY(conn.execute("DELETE FROM recording_points WHERE path = ?1", {to}));
      TRY(conn.execute("DELETE FROM recordings WHERE path = ?1", {to}));
      TRY(conn.execute("UPDATE recordings SET path = ?2 WHERE path = ?1", {from, to}));
      TRY(conn.execute("UPDATE recording_points SET path = ?2 WHERE path = ?1", {from, to}));
      return {};
    });
  });
}

bool recording_index_import_side_files(const RecordingSideFiles& side) {
  // The finished list unless the unfinished copy got further; a tie takes the copy.
  const std::vector<RecordingPoint> none;
  const std::vector<RecordingPoint>* points = &none;
  if (side.markers && side.markers_tmp) {
    points = side.markers->size() > side.markers_tmp->size() ? &*side.markers : &*side.markers_tmp;
  } else if (side.markers) {
    points = &*side.markers;
  } else if (side.markers_tmp) {
    points = &*side.markers_tmp;
  }
  return with_connection([&](db::Connection& conn) {
    return in_transaction(conn, [&]() -> Result<void> {
      if (side.started_at_ms) {
        TRY(conn.execute("INSERT INTO recordings (path, started_at_ms) VALUES (?1, ?2)\n"
                         "ON CONFLICT(path) DO UPDATE SET started_at_ms = COALESCE(started_at_ms, excluded.started_at_ms)",
                         {side.key, *side.started_at_ms}));
      }
      // Points already there mean an earlier pass got them: never twice.
      auto any = conn.query_value<int64_t>("SELECT EXISTS(SELECT 1 FROM recording_points WHERE path = ?1)", {side.key});
      if (!any) return fail(std::move(any).error());
      if (*any == 0) {
        for (const auto& p : *points) TRY(conn.execute(ADD_POINT, {side.key, p.ts_ms, p.label}));
      }
      return {};
    });
  });
}

std::string recording_key_path(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return utf8_lossy(path.string());
  std::error_code ec;
  fs::path resolved = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  ::close(fd);
  if (ec || resolved.empty() || !resolved.is_absolute()) return utf8_lossy(path.string());
  return utf8_lossy(resolved.string());
}

std::optional<std::vector<RecordingPoint>> read_markers_file(const fs::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<RecordingPoint> points;
  points.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_object()) return std::nullopt;
    auto ts = e.find("tsMs");
    auto label = e.find("label");
    if (ts == e.end() || label == e.end() || !label->is_string() || !ts->is_number_integer()) return std::nullopt;
    if (ts->is_number_unsigned() ? ts->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX) : ts->get<int64_t>() < 0)
      return std::nullopt;
    points.push_back({label->get<std::string>(), ts->get<int64_t>()});
  }
  return points;
}

std::optional<RecordingSideFiles> read_recording_side_files(const fs::path& media) {
  const fs::path stem = fs::path(media).replace_extension();
  RecordingSideFiles side;
  side.start_file = stem.string() + ".start.json";
  side.markers_file = stem.string() + ".markers.json";
  side.markers_tmp_file = stem.string() + ".markers.json.tmp";
  if (!present(side.start_file) && !present(side.markers_file) && !present(side.markers_tmp_file)) return std::nullopt;
  side.started_at_ms = read_start_file(side.start_file);
  side.key = recording_key_path(media);
  side.markers = read_markers_file(side.markers_file);
  side.markers_tmp = read_markers_file(side.markers_tmp_file);
  return side;
}

std::vector<fs::path> list_recordings_sorted(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto stem = side_file_stem(utf8_lossy(it->path().filename().string()));
    if (!stem) continue;
    fs::path media = folder / (*stem + ".mp4");
    for (const char* ext : {".mp4", ".webm", ".mov"}) {
      if (present(folder / (*stem + ext))) {
        media = folder / (*stem + ext);
        break;
      }
    }
    out.push_back(std::move(media));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vantora::recordings
