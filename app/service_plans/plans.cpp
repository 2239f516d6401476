/*
 * Keeps two tables of service plans: local ones, which are checked, stamped and stored on save,
 * and a cache that service_plans_fetch fills from Naveport. A refresh lists a date window,
 * compares the stamps in the summaries with the cached rows, asks for the details of what differs,
 * writes the outcome and answers by reading the window back from the table. Functions that take a
 * Connection work on the tables directly, while those that take an AppState reach the user
 * database through with_songs_db. Dates and times are stored and compared as text, so ranges and
 * sorting depend on their fixed layout.
 */
#include "app/service_plans/plans.h"

#include "app/api/client.h"
#include "app/api/requests.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/shell/time_text.h"
#include "app/user_db/user_db.h"

namespace vantora::service_plans {

using records::field;
using records::Json;

// These camelCase keys are the ones records::to_value writes into the fetch answer. The nested
// plan keeps its own keys, so serviceDate stands outside it and service_date inside.
VANTORA_RECORD(ServicePlanRecord) {
  static const records::RecordDesc<ServicePlanRecord> d("ServicePlanRecord", {
      field<&ServicePlanRecord::uuid>("uuid"),
      field<&ServicePlanRecord::service_date>("serviceDate"),
      field<&ServicePlanRecord::updated_at>("updatedAt"),
      field<&ServicePlanRecord::fetched_at>("fetchedAt"),
      field<&ServicePlanRecord::plan>("plan"),
  });
  return d;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_or_hyphen(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}
// What may stand in a request path as one segment, unescaped.
bool is_path_safe_plan_id(std::string_view id) {
  // With dots, slashes and percent signs refused, an id cannot add a segment or climb out of the
  // path: "../x" fails at its first character.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// Gives nothing when obj is not an object, the key is absent or the value is not a string, so
// callers can treat all three as one missing value.
std::optional<std::string> string_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reads by position, so the SELECT in service_plans_in_range must keep this column order. Stored
// text that does not parse becomes a null plan, and the row is still listed.
Result<ServicePlanRecord> cached_row(const db::Row& r) {
  ServicePlanRecord p;
  p.uuid = TRY(r.get<std::string>(0));
  p.service_date = TRY(r.get<std::string>(1));
  p.updated_at = TRY(r.get<std::string>(2));
  p.fetched_at = TRY(r.get<std::string>(3));
  auto parsed = records::parse_json(TRY(r.get<std::string>(4)));
  p.plan = parsed ? std::move(*parsed) : Json(nullptr);
  return p;
}

Result<ServicePlanRecord> local_row(const db::Row& r) {
  ServicePlanRecord p;
  p.uuid = TRY(r.get<std::string>(0));
  p.service_date = TRY(r.get<std::string>(1));
  p.updated_at = TRY(r.get<std::string>(2));
  // The local table has no fetched_at column. The save time stands in for it, as it does in
  // local_service_plan_save.
  p.fetched_at = p.updated_at;
  auto parsed = records::parse_json(TRY(r.get<std::string>(3)));
  p.plan = parsed ? std::move(*parsed) : Json(nullptr);
  return p;
}

// Opens no transaction itself; both callers wrap it in one. It stops at the first failing row, and
// if a uuid occurs twice the later record wins.
Result<void> upsert_each(db::Connection& db, const std::vector<ServicePlanRecord>& records) {
  for (const auto& p : records) {
    TRY(db.execute(
        "INSERT INTO service_plans (uuid, service_date, updated_at, fetched_at, plan_json) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(uuid) DO UPDATE SET service_date = excluded.service_date, updated_at = excluded.updated_at, "
        "fetched_at = excluded.fetched_at, plan_json = excluded.plan_json",
        {p.uuid, p.service_date, p.updated_at, p.fetched_at, records::write_json(p.plan)}));
  }
  return {};
}

}  // namespace

bool is_local_plan_id(std::string_view id) {
  if (id.size() < MIN_LOCAL_ID_CHARS || id.size() > MAX_LOCAL_ID_CHARS || !id.starts_with("local-")) return false;
  // Skips the six characters of "local-". The minimum length of 7 guarantees at least one
  // character after them.
  for (char c : id.substr(6))
    if (!is_hex_or_hyphen(c)) return false;
  return true;
}

bool is_service_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  // The digits are checked before std::stoi runs, since it throws on text without a number and
  // would accept a sign or leading space.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(t[i])) return false;
  const int year = std::stoi(std::string(t.substr(0, 4)));
  const int month = std::stoi(std::string(t.substr(5, 2)));
  const int day = std::stoi(std::string(t.substr(8, 2)));
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2028 divides by 4 and not by 100, so 2028-02-29 passes. 2026 is no leap year, so its February
  // ends at 28 and 2026-02-30 fails.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = month == 2 && leap ? 29 : DAYS[month - 1];
  return day <= last;
}

// Subtracts whole days of 86,400,000 ms and then drops the time of day: 14 days before
// 2026-12-17T12:00Z gives "2026-12-03".
std::string date_days_ago(const base::Clock& clock, int64_t days) {
  return date_text_from_days(unix_days_from_ms(clock.unix_ms() - days * 86'400'000));
}

// Although the number of fraction digits varies, these texts still sort in time order, because "+"
// comes before "." and before the digits: "12:00:00+00:00" sorts before "12:00:00.5+00:00".
std::string plan_time_text(const base::Clock& clock) { return format_rfc3339(utc_from_unix_ns(clock.unix_ns())); }

// ---- local plans ----

Result<void> upsert_local_service_plan(db::Connection& db, const ServicePlanRecord& p) {
  TRY(db.execute(
      "INSERT INTO local_service_plans (uuid, service_date, updated_at, plan_json) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(uuid) DO UPDATE SET service_date = excluded.service_date, updated_at = excluded.updated_at, "
      "plan_json = excluded.plan_json",
      {p.uuid, p.service_date, p.updated_at, records::write_json(p.plan)}));
  return {};
}

Result<std::vector<ServicePlanRecord>> list_local_service_plans(db::Connection& db) {
  return db.query_map(
      "SELECT uuid, service_date, updated_at, plan_json FROM local_service_plans "
      "ORDER BY service_date ASC, updated_at ASC",
      {}, local_row);
}

Result<ServicePlanRecord> local_service_plan_save(state::AppState& state, const Json& plan, const base::Clock& clock) {
  // A missing or non-string uuid becomes empty text, which is too short for is_local_plan_id, so
  // one check covers every bad form.
  const std::string uuid = string_member(plan, "uuid").value_or("");
  if (!is_local_plan_id(uuid)) return fail(AppError::invalid_input("not a service planned here"));
  const std::string date = string_member(plan, "service_date").value_or("");
  if (!is_service_date(date)) return fail(AppError::invalid_input("the service needs a date"));
  // The limit is measured on the plan as handed in, before updated_at is written into it below.
  if (records::write_json(plan).size() > MAX_LOCAL_PLAN_BYTES)
    return fail(AppError::invalid_input("that service is too large to save"));
  ServicePlanRecord record;
  record.uuid = uuid;
  record.service_date = date;
  record.updated_at = plan_time_text(clock);
  record.fetched_at = record.updated_at;
  record.plan = plan;
  // Replaces any updated_at the caller sent, so the stored plan and its column agree. Indexing by
  // key works here because string_member found a uuid, which proves that plan is an object.
  record.plan["updated_at"] = record.updated_at;
  TRY(user_db::with_songs_db(state, [&](user_db::SongsDb& db) { return upsert_local_service_plan(db.user, record); }));
  return record;
}

Result<std::vector<ServicePlanRecord>> local_service_plans_list(state::AppState& state) {
  return user_db::with_songs_db(state, [](user_db::SongsDb& db) { return list_local_service_plans(db.user); });
}

Result<void> local_service_plan_delete(state::AppState& state, std::string_view uuid) {
  if (!is_local_plan_id(uuid)) return fail(AppError::invalid_input("not a service planned here"));
  // The result of the DELETE is checked for errors but its value is dropped, so deleting a
  // well-formed id that was never saved succeeds.
  TRY(user_db::with_songs_db(state, [&](user_db::SongsDb& db) {
    return db.user.execute("DELETE FROM local_service_plans WHERE uuid = ?1", {uuid});
  }));
  return {};
}

// ---- the Naveport cache ----

Result<std::vector<ServicePlanRecord>> service_plans_in_range(db::Connection& db, std::string_view from,
                                                              std::string_view to) {
  // Both ends are included. The bounds are compared as plain text without a check, so a from later
  // than to gives an empty list.
  return db.query_map(
      "SELECT uuid, service_date, updated_at, fetched_at, plan_json FROM service_plans "
      "WHERE service_date >= ?1 AND service_date <= ?2 ORDER BY service_date ASC",
      {from, to}, cached_row);
}

Result<int64_t> upsert_service_plans(db::Connection& db, const std::vector<ServicePlanRecord>& records) {
  // One transaction covers all records. The returned number is the count of records handed in, not
  // of rows that changed.
  TRY(db.transaction([&](db::Connection& c) { return upsert_each(c, records); }));
  return static_cast<int64_t>(records.size());
}

Result<int64_t> replace_service_plans_window(db::Connection& db, std::string_view from, std::string_view to,
                                             const std::vector<ServicePlanRecord>& records) {
  TRY(db.transaction([&](db::Connection& c) -> Result<void> {
    // Clears the window first, so plans missing from records disappear. The insert must still be
    // an upsert, because a plan that moved into the window may have a row under its old date
    // outside it.
    TRY(c.execute("DELETE FROM service_plans WHERE service_date >= ?1 AND service_date <= ?2", {from, to}));
    return upsert_each(c, records);
  }));
  return static_cast<int64_t>(records.size());
}

Result<std::vector<ServicePlanRecord>> service_plans_cached(state::AppState& state, std::string_view from,
                                                            std::string_view to) {
  return user_db::with_songs_db(state, [&](user_db::SongsDb& db) { return service_plans_in_range(db.user, from, to); });
}

NaveportGet program_naveport_get(state::AppState& state) {
  // The client is held by a shared_ptr because the returned function outlives this call, and
  // copies of that function then share one client.
  auto client = std::make_shared<api::ApiClient>(api::api_client_from_state(state));
  return [client](const std::string& path) { return api::naveport_get(*client, path); };
}

Result<Json> service_plans_fetch(state::AppState& state, const NaveportGet& get, const std::string& from,
                                 const std::string& to, const base::Clock& clock) {
  Json list = get("/api/v1/naveport/service-plans?from=" + percent_encode(from) + "&to=" + percent_encode(to));
  auto ok = list.find("ok");
  // A failed envelope is handed on unchanged as a successful Result, so the caller sees the code
  // and error it carries. Nothing has been written yet.
  if (ok == list.end() || !ok->is_boolean() || !ok->get<bool>()) return list;
  auto data = list.find("data");
  if (data == list.end() || !data->is_array()) {
    return Json{{"ok", false}, {"code", "NAVEPORT_ERROR"}, {"error", "Naveport answered without a list of plans"}};
  }
  const std::string fetched_at = plan_time_text(clock);
  // Read before the loop and written after it in a separate with_songs_db call, so the detail
  // requests run outside both. A plan cached under a date outside the window is not found here and
  // is fetched again.
  const auto cached = TRY(service_plans_cached(state, from, to));

  std::vector<ServicePlanRecord> records;
  for (const Json& summary : *data) {
    auto uuid = string_member(summary, "uuid");
    if (!uuid) continue;
    const std::string stamp = string_member(summary, "updated_at").value_or("");
    // A plan without a stamp gives no way to tell whether it changed, so it is always asked for in
    // full.
    if (!stamp.empty()) {
      auto same = std::find_if(cached.begin(), cached.end(),
                               [&](const ServicePlanRecord& c) { return c.uuid == *uuid && c.updated_at == stamp; });
      if (same != cached.end()) {
        // The date and plan come from the cache even if the summary now shows another date. The
        // copy must be in records, or a complete refresh would delete its row.
        ServicePlanRecord copy = *same;
        copy.fetched_at = fetched_at;
        records.push_back(std::move(copy));
        continue;
      }
    }
    // The id goes into the request path: only plain ids are sent.
    if (!is_path_safe_plan_id(*uuid)) {
      write_diag_log("service-plan", "a plan with an id that cannot be asked for was left out", "warn");
      continue;
    }
    Json detail = get("/api/v1/naveport/service-plans/" + *uuid);
    auto dok = detail.find("ok");
    if (dok == detail.end() || !dok->is_boolean() || !dok->get<bool>()) {
      write_diag_log("service-plan", "plan " + *uuid + " could not be fetched in full", "warn");
      continue;
    }
    auto body = detail.find("data");
    if (body == detail.end() || !body->is_object()) {
      write_diag_log("service-plan", "plan " + *uuid + " answered without a body", "warn");
      continue;
    }
    ServicePlanRecord r;
    r.uuid = *uuid;
    // The detail's own value wins over the summary's. With neither, the date is empty text, which
    // sorts before every real date, so the row falls to the pruning below.
    r.service_date = string_member(*body, "service_date").or_else([&] { return string_member(summary, "service_date"); })
                         .value_or("");
    r.updated_at = string_member(*body, "updated_at").or_else([&] { return string_member(summary, "updated_at"); })
                       .value_or("");
    r.fetched_at = fetched_at;
    r.plan = *body;
    records.push_back(std::move(r));
  }
  // Every skipped summary leaves records shorter than the list. Five listed and one taken gives 1
  // < 5, which is partial; an empty list gives 0 < 0, which is complete.
  const bool partial = records.size() < data->size();

  auto window = TRY(user_db::with_songs_db(state, [&](user_db::SongsDb& db) -> Result<std::vector<ServicePlanRecord>> {
    // After a partial refresh the window must not be cleared, or plans whose details failed would
    // lose their older copies.
    if (partial) TRY(upsert_service_plans(db.user, records));
    else TRY(replace_service_plans_window(db.user, from, to, records));
    (void)db.user.execute("DELETE FROM service_plans WHERE service_date < ?1", {date_days_ago(clock, PRUNE_DAYS)});
    return service_plans_in_range(db.user, from, to);
  }));
  Json answer_data = Json::array();
  for (const auto& r : window) answer_data.push_back(records::to_value(r));
  return Json{{"ok", true}, {"partial", partial}, {"data", std::move(answer_data)}};
}

}  // namespace vantora::service_plans
