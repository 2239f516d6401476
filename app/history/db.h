#pragma once
// transcriptions.db: the file, its schema, and HistoryDb, the open
// connection with the in-memory bookkeeping of the live session that travels
// with it. The operations on the data are store.h; the one process-wide
// holder and its lock are access.h.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/base/clock.h"
#include "app/data_home/data_home.h"
#include "app/data_home/locked_copy.h"
#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::history {

inline constexpr const char* HISTORY_DB_FILE = data_home::TRANSCRIPTIONS_DB;
inline constexpr size_t RECENT_DETECTIONS_MAX = 256;

// What the live session is, kept in memory beside the connection.
struct LiveBook {
  std::optional<std::string> live_session_id;  // created by this run and not ended yet
  std::optional<int64_t> live_started_ms;      // Unix ms of its start
  // The transcription run each session belongs to: a final said before a
  // Stop can reach the history after it, and still goes to its own session.
  std::optional<uint64_t> live_generation;
  struct Ended {
    std::string id;
    int64_t started_ms = 0;
    uint64_t generation = 0;
  };
  std::optional<Ended> last_ended;  // the run ended last, while its late finals may come
  std::optional<int64_t> last_item_ms;         // Unix ms of the latest transcript item
  // (detection id, session id), oldest first, at most RECENT_DETECTIONS_MAX.
  std::deque<std::pair<std::string, std::string>> recent_detections;
  // Dismissal keys "<session>|<book>|<chapter>|<verse start>|<verse end or *>".
  std::set<std::string> dismissed;
};

struct HistoryDb {
  db::Connection conn;
  LiveBook book;
  std::shared_ptr<base::Clock> clock = base::system_clock();

  int64_t now_ms() const { return std::max<int64_t>(0, clock->unix_ms()); }
};

// Opens <home>/<file name>, keyed when the home carries a key (recordings.db
// and notes.db are opened the same way).
Result<db::Connection> open_history_db(const data_home::DataHome& home, const std::string& file_name);

// Pragmas, tables, the full-text index and the `engine` column of older
// files. Takes the connection over; on failure it is closed.
Result<HistoryDb> ensure_history_schema(db::Connection conn);

// The `engine` probe of segments, shared with the data home's merge.
using data_home::table_has_column;

}  // namespace vantora::history
