/*
 * Declares the record shapes of a saved session and two layers of calls on them: one works on an
 * open db::Connection, the other, prefixed songs_db_, takes the AppState. A full row carries the
 * snapshot; the summary repeats its other fields, so a list comes back without the snapshots.
 * Errors travel in Result, while a session that isn't there is a successful Result holding an
 * empty optional.
 */
#pragma once
// Saved service sessions in user-songs.db: stored as the pages send them,
// listed newest first, pruned to the newest few.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connection.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::service_plans {

struct ServiceSessionRow {
  std::string id;
  std::string name;
  std::optional<std::string> plan_uuid;
  std::string created_at;
  std::string saved_at;
  // Signed and kept as given: the tests save -1 readings and read -1 back.
  int64_t songs = 0;
  int64_t readings = 0;
  int64_t overlays = 0;
  // May be JSON null, but the key itself has to be present when a row is read.
  records::Json snapshot;
  bool operator==(const ServiceSessionRow&) const = default;
};
VANTORA_RECORD(ServiceSessionRow);

struct ServiceSessionSummary {
  std::string id;
  std::string name;
  std::optional<std::string> plan_uuid;
  std::string created_at;
  std::string saved_at;
  int64_t songs = 0;
  int64_t readings = 0;
  int64_t overlays = 0;
  bool operator==(const ServiceSessionSummary&) const = default;
};
VANTORA_RECORD(ServiceSessionSummary);

// Saving an id that already exists replaces the row but keeps its first created_at.
Result<void> save_service_session(db::Connection& db, const ServiceSessionRow& row);
Result<std::optional<ServiceSessionRow>> get_service_session(db::Connection& db, std::string_view id);
Result<std::vector<ServiceSessionSummary>> list_service_sessions(db::Connection& db);

Result<void> songs_db_service_session_save(state::AppState& state, const ServiceSessionRow& row);
Result<std::optional<ServiceSessionRow>> songs_db_service_session_get(state::AppState& state, std::string_view id);
Result<std::vector<ServiceSessionSummary>> songs_db_service_sessions_list(state::AppState& state);
// Answers how many rows were removed, so an unknown id gives 0, not an error.
Result<int64_t> songs_db_service_session_delete(state::AppState& state, std::string_view id);
// Keeps the `keep` most recently saved sessions.
Result<int64_t> songs_db_service_sessions_prune(state::AppState& state, uint64_t keep);

}  // namespace vantora::service_plans
