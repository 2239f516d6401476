// Commands of account and cloud API: the account state, browser sign-in and
// sign-out, the account notice, onboarding and the church details, the
// file picker, feedback, ratings, and the clock and health checks of
// the cloud service. Every body that talks to the service runs as a task.
#include "app/api/account.h"
#include "app/api/browser_sign_in.h"
#include "app/api/client.h"
#include "app/api/feedback.h"
#include "app/api/health.h"
#include "app/api/onboarding.h"
#include "app/api/ratings.h"
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/display/file_dialog.h"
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

  r.set("auth_onboard", wrap(
                            [](Call& c, api::OnboardData data) {
                              auto& state = *c.state();
                              return api::auth_onboard(state, api::api_client_from_state(state), data);
                            },
                            {"data"}, Inject::State),
        records::Json{{"success", false}});
  r.set("auth_update_church_country", wrap(
                                          [](Call& c, std::string country) {
                                            return api::update_church_country(api::api_client_from_state(*c.state()),
                                                                              country);
                                          },
                                          {"country"}, Inject::State),
        records::Json(false));
  r.set("auth_set_branch_name", wrap(
                                    [](Call& c, std::string name) {
                                      return api::set_branch_name(api::api_client_from_state(*c.state()), name);
                                    },
                                    {"name"}, Inject::State),
        records::Json(false));
  r.set("auth_avatar_data_url",
        wrap([](Call& c) { return api::auth_avatar_data_url(*c.state(), api::default_avatar_fetch()); }, {},
             Inject::State),
        records::Json(nullptr));
  // The picked file is remembered: only such a file may later be uploaded.
  r.set("select_file", wrap(
                           [](Call& c, std::optional<std::vector<std::string>> extensions) -> std::optional<std::string> {
                             if (c.app() == nullptr) return std::nullopt;
                             display::FileFilter filter{"Images", extensions.value_or(std::vector<std::string>{
                                                                      "png", "jpg", "jpeg", "webp"})};
                             auto picked = display::open_file_dialog(*c.app(), "", filter);
                             if (!picked) return std::nullopt;
                             api::picked_files(*c.state()).remember(*picked);
                             return picked->string();
                           },
                           {"extensions"}, Inject::State),
        records::Json(nullptr));
  r.set("submit_feedback", wrap(
                               [](Call& c, api::FeedbackData data) {
                                 auto& state = *c.state();
                                 return api::submit_feedback(state, api::api_client_from_state(state), data);
                               },
                               {"data"}, Inject::State));
}

}  // namespace vantora::commands
