// Commands of service plans (planned here and cached from Naveport) and of
// saved service sessions.
#include <cstdint>
#include <string>

#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/service_plans/plans.h"
#include "app/service_plans/sessions.h"

namespace vantora::commands {

void register_service_plans_commands(Registry& r) {
  using std::string;
  using namespace service_plans;
  r.set("service_session_save",
        wrap([](Call& c, ServiceSessionRow row) { return songs_db_service_session_save(*c.state(), row); }, {"row"},
             Inject::State));
  r.set("service_session_get",
        wrap([](Call& c, string id) { return songs_db_service_session_get(*c.state(), id); }, {"id"}, Inject::State));
  r.set("service_sessions_list",
        wrap([](Call& c) { return songs_db_service_sessions_list(*c.state()); }, {}, Inject::State));
  r.set("service_session_delete",
        wrap([](Call& c, string id) { return songs_db_service_session_delete(*c.state(), id); }, {"id"},
             Inject::State));
  r.set("service_sessions_prune_beyond",
        wrap([](Call& c, uint64_t keep) { return songs_db_service_sessions_prune(*c.state(), keep); }, {"keep"},
             Inject::State));
  r.set("local_service_plan_save",
        wrap([](Call& c, records::Json plan) { return local_service_plan_save(*c.state(), plan); }, {"plan"},
             Inject::State));
  r.set("local_service_plans_list",
        wrap([](Call& c) { return local_service_plans_list(*c.state()); }, {}, Inject::State));
  r.set("local_service_plan_delete",
        wrap([](Call& c, string uuid) { return local_service_plan_delete(*c.state(), uuid); }, {"uuid"},
             Inject::State));
  r.set("service_plans_cached", wrap([](Call& c, string from, string to) {
          return service_plans_cached(*c.state(), from, to);
        }, {"from", "to"}, Inject::State));
  r.set("service_plans_fetch", wrap([](Call& c, string from, string to) {
          return service_plans_fetch(*c.state(), program_naveport_get(*c.state()), from, to);
        }, {"from", "to"}, Inject::State));
}

}  // namespace vantora::commands
