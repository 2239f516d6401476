// Commands of account and cloud API: the account state, browser sign-in and
// sign-out, the account notice, ratings, and the clock and health checks of
// the cloud service. Every body that talks to the service runs as a task.
#include "app/api/account.h"
#include "app/api/browser_sign_in.h"
#include "app/api/client.h"
#include "app/api/health.h"
#include "app/api/ratings.h"
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/state/app_state.h"

namespace vantora::commands {

void register_account_commands(Registry& r) {
  // The notice kept from the answer that signed a blocked account out, or null.
  r.set("account_block_notice", wrap([](Call&) { return api::process_cloud_context().notice.get(); }));
  r.set("check_system_time",
        wrap([](Call& c) { return api::check_system_time(api::api_client_from_state(*c.state())); }, {},
             Inject::State),
        records::Json{{"valid", true}, {"offsetSeconds", 0}, {"reached", false}});
  r.set("check_backend_health",
        wrap([](Call& c) { return api::check_backend_health(api::api_client_from_state(*c.state())); }, {},
             Inject::State),
        records::Json(false));

  r.set("auth_get_state", wrap(
                              [](Call& c) {
                                auto& state = *c.state();
                                return api::auth_get_state(state, [&] { return api::api_client_from_state(state); });
                              },
                              {}, Inject::State));
  r.set("auth_logout",
        wrap([](Call& c) { return api::auth_logout(*c.state(), api::api_client_from_state(*c.state())); }, {},
             Inject::State),
        records::Json(true));
  r.set("auth_login_google", wrap(
                                 [](Call& c) {
                                   auto& state = *c.state();
                                   return api::sign_in_with_google(
                                       state, [&] { return api::api_client_from_state(state); });
                                 },
                                 {}, Inject::State));
  r.set("auth_complete_oauth", wrap(
                                   [](Call& c, std::string callback_url) {
                                     auto& state = *c.state();
                                     return api::complete_oauth_callback(state, api::api_client_from_state(state),
                                                                         callback_url);
                                   },
                                   {"callbackUrl"}, Inject::State));

  r.set("rating_save", wrap(
                           [](Call& c, api::RatingData data) {
                             return api::rating_save(api::api_client_from_state(*c.state()), data);
                           },
                           {"data"}, Inject::State));
  r.set("rating_mine",
        wrap([](Call& c) { return api::rating_mine(api::api_client_from_state(*c.state())); }, {}, Inject::State));
}

}  // namespace vantora::commands
