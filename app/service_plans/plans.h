#pragma once
// Service plans in the user database: the services planned here
// (local_service_plans, ids "local-...") and the cached window of plans
// fetched from Naveport (service_plans), refreshed so that only new or
// changed plans cost a detail request.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/db/connection.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::service_plans {

inline constexpr size_t MAX_LOCAL_PLAN_BYTES = 524288;
inline constexpr size_t MIN_LOCAL_ID_CHARS = 7;
inline constexpr size_t MAX_LOCAL_ID_CHARS = 70;
inline constexpr int64_t PRUNE_DAYS = 14;

struct ServicePlanRecord {
  std::string uuid;
  std::string service_date;
  std::string updated_at;
  std::string fetched_at;
  records::Json plan;
  bool operator==(const ServicePlanRecord&) const = default;
};
VANTORA_RECORD(ServicePlanRecord);

// "local-" and then 1 to 64 hexadecimal digits or hyphens.
bool is_local_plan_id(std::string_view id);
// Exactly "YYYY-MM-DD" naming a day of the calendar.
bool is_service_date(std::string_view text);
// The UTC date `days` days before the clock's time, "YYYY-MM-DD".
std::string date_days_ago(const base::Clock& clock, int64_t days);
// UTC, offset "+00:00", the fewest fraction digits that are exact.
std::string plan_time_text(const base::Clock& clock);

// ---- local plans ----
Result<void> upsert_local_service_plan(db::Connection& db, const ServicePlanRecord& record);
Result<std::vector<ServicePlanRecord>> list_local_service_plans(db::Connection& db);
Result<ServicePlanRecord> local_service_plan_save(state::AppState& state, const records::Json& plan,
                                                  const base::Clock& clock = *base::system_clock());
Result<std::vector<ServicePlanRecord>> local_service_plans_list(state::AppState& state);
Result<void> local_service_plan_delete(state::AppState& state, std::string_view uuid);

// ---- the Naveport cache ----
Result<std::vector<ServicePlanRecord>> service_plans_in_range(db::Connection& db, std::string_view from,
                                                              std::string_view to);
Result<int64_t> upsert_service_plans(db::Connection& db, const std::vector<ServicePlanRecord>& records);
Result<int64_t> replace_service_plans_window(db::Connection& db, std::string_view from, std::string_view to,
                                             const std::vector<ServicePlanRecord>& records);
Result<std::vector<ServicePlanRecord>> service_plans_cached(state::AppState& state, std::string_view from,
                                                            std::string_view to);

// One GET under the cloud API's "/api/v1/naveport/": always an envelope
// {"ok": true, "data": ...} or {"ok": false, "code": ..., "error": ...}.
using NaveportGet = std::function<records::Json(const std::string& path)>;
// The cloud API client of the running program.
NaveportGet program_naveport_get(state::AppState& state);

// Lists the window at Naveport, fetches in full only the plans that are new
// or changed, rewrites the window (only upserts when something is missing),
// prunes plans more than 14 days old and answers the window as it stands.
// Rejects only on database errors.
Result<records::Json> service_plans_fetch(state::AppState& state, const NaveportGet& get, const std::string& from,
                                          const std::string& to, const base::Clock& clock = *base::system_clock());

}  // namespace vantora::service_plans
