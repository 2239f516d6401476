/*
 * Stores saved service sessions in the user database, each as a row of head columns plus a
 * snapshot kept as JSON text. The first three functions take a Connection and do the saving,
 * reading and listing; the songs_db_ functions run them, or a DELETE of their own, inside
 * with_songs_db. Reading one session parses its snapshot, while the list is built from the head
 * columns alone. Both the list and the pruning order sessions by saved_at, compared as text, so
 * callers must write it in a layout that sorts by time.
 */
#include "app/service_plans/sessions.h"

#include <limits>

#include "app/user_db/user_db.h"

namespace vantora::service_plans {

using records::field;

VANTORA_RECORD(ServiceSessionRow) {
  static const records::RecordDesc<ServiceSessionRow> d("ServiceSessionRow", {
      field<&ServiceSessionRow::id>("id"),
      field<&ServiceSessionRow::name>("name"),
      field<&ServiceSessionRow::plan_uuid>("planUuid"),
      field<&ServiceSessionRow::created_at>("createdAt"),
      field<&ServiceSessionRow::saved_at>("savedAt"),
      field<&ServiceSessionRow::songs>("songs"),
      field<&ServiceSessionRow::readings>("readings"),
      field<&ServiceSessionRow::overlays>("overlays"),
      field<&ServiceSessionRow::snapshot>("snapshot"),
  });
  return d;
}

// Has the same keys as the full row except snapshot, so a list entry can be read like a session
// without its content.
VANTORA_RECORD(ServiceSessionSummary) {
  static const records::RecordDesc<ServiceSessionSummary> d("ServiceSessionSummary", {
      field<&ServiceSessionSummary::id>("id"),
      field<&ServiceSessionSummary::name>("name"),
      field<&ServiceSessionSummary::plan_uuid>("planUuid"),
      field<&ServiceSessionSummary::created_at>("createdAt"),
      field<&ServiceSessionSummary::saved_at>("savedAt"),
      field<&ServiceSessionSummary::songs>("songs"),
      field<&ServiceSessionSummary::readings>("readings"),
      field<&ServiceSessionSummary::overlays>("overlays"),
  });
  return d;
}

namespace {

// The eight columns a session and its list entry share, in table order.
template <class Session>
Result<void> read_session_head(const db::Row& r, Session& s) {
  // Columns are read by position, so both SELECTs that use this must begin with these eight in
  // this order. The template needs the same field names in both session types.
  s.id = TRY(r.get<std::string>(0));
  s.name = TRY(r.get<std::string>(1));
  // Read as an optional because a session need not belong to a plan.
  s.plan_uuid = TRY(r.get<std::optional<std::string>>(2));
  s.created_at = TRY(r.get<std::string>(3));
  s.saved_at = TRY(r.get<std::string>(4));
  s.songs = TRY(r.get<int64_t>(5));
  s.readings = TRY(r.get<int64_t>(6));
  s.overlays = TRY(r.get<int64_t>(7));
  return {};
}

}  // namespace

// Saving an existing id replaces everything except created_at, which is left out of the update
// list. The first save's value stays whatever the later row carries.
Result<void> save_service_session(db::Connection& db, const ServiceSessionRow& r) {
  TRY(db.execute(
      "INSERT INTO service_sessions (id, name, plan_uuid, created_at, saved_at, songs, readings, overlays, "
      "snapshot_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, plan_uuid = excluded.plan_uuid, "
      "saved_at = excluded.saved_at, songs = excluded.songs, readings = excluded.readings, "
      "overlays = excluded.overlays, snapshot_json = excluded.snapshot_json",
      {r.id, r.name, r.plan_uuid, r.created_at, r.saved_at, r.songs, r.readings, r.overlays,
       records::write_json(r.snapshot)}));
  return {};
}

// An unknown id gives an empty optional, not an error.
Result<std::optional<ServiceSessionRow>> get_service_session(db::Connection& db, std::string_view id) {
  return db.query_optional(
      "SELECT id, name, plan_uuid, created_at, saved_at, songs, readings, overlays, snapshot_json "
      "FROM service_sessions WHERE id = ?1",
      {id}, [](const db::Row& r) -> Result<ServiceSessionRow> {
        ServiceSessionRow s;
        TRY(read_session_head(r, s));
        auto parsed = records::parse_json(TRY(r.get<std::string>(8)));
        // Snapshot text that does not parse becomes null, so the session can still be opened with
        // its head fields.
        s.snapshot = parsed ? std::move(*parsed) : records::Json(nullptr);
        return s;
      });
}

Result<std::vector<ServiceSessionSummary>> list_service_sessions(db::Connection& db) {
  // The snapshot column is not selected, which keeps its text from being read for every entry. The
  // latest save comes first.
  return db.query_map(
      "SELECT id, name, plan_uuid, created_at, saved_at, songs, readings, overlays FROM service_sessions "
      "ORDER BY saved_at DESC",
      {}, [](const db::Row& r) -> Result<ServiceSessionSummary> {
        ServiceSessionSummary s;
        TRY(read_session_head(r, s));
        return s;
      });
}

Result<void> songs_db_service_session_save(state::AppState& state, const ServiceSessionRow& row) {
  return user_db::with_songs_db(state, [&](user_db::SongsDb& db) { return save_service_session(db.user, row); });
}

Result<std::optional<ServiceSessionRow>> songs_db_service_session_get(state::AppState& state, std::string_view id) {
  return user_db::with_songs_db(state, [&](user_db::SongsDb& db) { return get_service_session(db.user, id); });
}

Result<std::vector<ServiceSessionSummary>> songs_db_service_sessions_list(state::AppState& state) {
  return user_db::with_songs_db(state, [](user_db::SongsDb& db) { return list_service_sessions(db.user); });
}

Result<int64_t> songs_db_service_session_delete(state::AppState& state, std::string_view id) {
  // An id that matches nothing is not refused; the statement simply deletes no row.
  return user_db::with_songs_db(
      state, [&](user_db::SongsDb& db) { return db.user.execute("DELETE FROM service_sessions WHERE id = ?1", {id}); });
}

// Keeps the sessions with the latest saved_at and deletes the rest. With three sessions and keep
// 2, the one saved earliest goes; with keep 0 the inner SELECT is empty, so every session is
// deleted.
Result<int64_t> songs_db_service_sessions_prune(state::AppState& state, uint64_t keep) {
  // LIMIT takes a signed value; a keep beyond it keeps everything anyway.
  const int64_t limit = keep > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                            ? std::numeric_limits<int64_t>::max()
                            : static_cast<int64_t>(keep);
  return user_db::with_songs_db(state, [&](user_db::SongsDb& db) {
    return db.user.execute(
        "DELETE FROM service_sessions WHERE id NOT IN (\n"
        "               SELECT id FROM service_sessions ORDER BY saved_at DESC LIMIT ?1\n"
        "             )",
        {limit});
  });
}

}  // namespace vantora::service_plans
