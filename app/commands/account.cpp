// Commands of account and cloud API: the account notice, and the clock and
// health checks of the cloud service (tasks: they wait on the network).
#include "app/api/client.h"
#include "app/api/health.h"
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/state/app_state.h"

namespace vantora::commands {

void register_account_commands(Registry& r) {
  // The notice kept from the answer that signed a blocked account out, or null.
  r.set("account_block_notice",
        wrap([](Call&) { return api::process_cloud_context().notice.get(); }));
  r.set("check_system_time",
        wrap([](Call& c) { return api::check_system_time(api::api_client_from_state(*c.state())); }, {},
             Inject::State),
        records::Json{{"valid", true}, {"offsetSeconds", 0}, {"reached", false}});
  r.set("check_backend_health",
        wrap([](Call& c) { return api::check_backend_health(api::api_client_from_state(*c.state())); }, {},
             Inject::State),
        records::Json(false));
}

}  // namespace vantora::commands
