// Commands of account and cloud API: the account state, browser sign-in and
// sign-out, the account notice, onboarding and the church details, the
// file picker, feedback, ratings, and the clock and health checks of
// the cloud service. Every body that talks to the service runs as a task.
#include "app/api/account.h"
#include "app/api/browser_sign_in.h"
#include "app/api/client.h"
#include "app/api/feedback.h"
#include "app/api/force_update.h"
#include "app/api/health.h"
#include "app/api/onboarding.h"
#include "app/api/update.h"
#include "app/api/whats_new.h"
#include "app/api/ratings.h"
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/ndi/outputs.h"
#include "app/phone/adb.h"
#include "app/presentations/editor.h"
#include "app/library/program_ports.h"
#include "app/media/media_convert.h"
#include "app/display/file_dialog.h"
#include "app/shell/build_info.h"
#include "app/shell/system/keep_awake.h"
#include "framework/plugins.h"
#include "app/state/app_state.h"

namespace vantora::commands {
namespace {

// The updater as the application context configures it.
std::expected<api::Updater, std::string> program_updater(framework::AppHandle* app) {
  // A null app, a missing plugin and a plugin of another type all end as a null pointer, and are
  // reported in the same way as an empty endpoint list.
  auto* plugin = app ? dynamic_cast<framework::UpdaterPlugin*>(app->plugin("updater")) : nullptr;
  if (!plugin || plugin->settings().endpoints.empty()) return std::unexpected(std::string("no updater is configured"));
  api::UpdaterConfig c;
  // Only the first configured endpoint is used. The check above guarantees that there is one.
  c.endpoint = plugin->settings().endpoints.front();
  c.pubkey = plugin->settings().pubkey;
  c.target = std::string(OS_WORD);
  c.arch = std::string(ARCH_WORD);
  c.current_version = std::string(APP_VERSION);
  c.http = api::shared_http_client();
  auto exe = api::running_executable();
  // A failure to find the executable is passed on as the error of root, so the single test below
  // covers both lookups, and exe holds a value wherever root does.
  auto root = exe ? api::install_root_for(*exe) : std::unexpected(exe.error());
  if (root) {
    c.install_root = *root;
    // The program's path is kept relative to the install root: with the root /opt/vantora and the
    // program /opt/vantora/bin/vantora, this is bin/vantora.
    c.program_in_root = std::filesystem::relative(*exe, *root);
  } else {
    // A missing install root does not stop the updater from being made. The reason travels in the
    // configuration instead of being returned as an error here.
    c.install_refusal = root.error();
  }
  return api::Updater::make(std::move(c));
}

// What is open and live.
api::UpdateGuards program_guards(framework::AppHandle* app) {
  // The guards are functions, not values, so each one looks at the program's state at the moment
  // it is called. Without an app, window_open answers false for any label.
  api::UpdateGuards g;
  g.window_open = [app](std::string_view label) { return app && app->window_info(std::string(label)).has_value(); };
  g.presentation_unsaved = [] { return presentations::editor_state().holds_unsaved(true); };
  g.kept_awake = [] { return is_kept_awake(); };
  g.ndi_output_running = [](std::string_view id) { return ndi::ndi_outputs().status(std::string(id)); };
  g.media_conversions_running = [] { return media::active_conversions(); };
  return g;
}

// The relaunch helper beside the program, then the program's exit.
std::expected<void, std::string> relaunch_and_exit(framework::AppHandle* app, const std::filesystem::path& program) {
  auto exe = api::running_executable();
  if (!exe) return std::unexpected(exe.error());
  api::RelaunchPlan plan;
  // The helper is looked for beside the running executable, while the program to start again comes
  // from the caller. The two paths need not share a folder.
  plan.helper = exe->parent_path() / "vantora-relaunch";
  plan.pid = static_cast<int>(::getpid());
  plan.program = program;
  // The helper must be started before the exit, as nothing could start it afterwards. If it cannot
  // be started, the error is returned and the program keeps running.
  if (auto started = api::spawn_relaunch(plan); !started) return started;
  if (app) app->exit(0);
  return {};
}

}  // namespace

// The names in braces are the keys of the call's JSON body, in the order of the lambda's
// parameters after Call. A body dereferences c.state() without a check only where its registration
// asks for Inject::State, so a new command that needs the state must ask for it too. Bodies that
// use c.app() must allow for null.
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
                                // The client is passed as a function, which leaves it to
                                // auth_get_state whether and when one is built. The function
                                // refers to the local state, so it is meant for use during this
                                // call.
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
                                     // Unlike the two commands that pass a function, this one
                                     // builds its client before the call, whatever the callback
                                     // URL holds.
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
  r.set("local_stt_offer_answered", wrap(
                                        [](Call& c) {
                                          // The user id is read from the stored sign-in at the
                                          // time of the answer. The page sends none, so it cannot
                                          // name another account.
                                          return api::note_local_stt_offer_answered(*c.state(),
                                                                                    api::stored_sign_in_user_id());
                                        },
                                        {}, Inject::State));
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
  // A page asking for other files than pictures names them and the dialog.
  r.set("select_file", wrap(
                           [](Call& c, std::optional<std::vector<std::string>> extensions,
                              std::optional<std::string> title,
                              std::optional<std::string> kind) -> std::optional<std::string> {
                             // Without an app there is no window to open a dialog from. The answer
                             // is the same null as for a cancelled dialog, so the page cannot tell
                             // the two apart.
                             if (c.app() == nullptr) return std::nullopt;
                             // Texts from the page are cut to a limit before the dialog shows
                             // them. An empty body gives the filter "Images" with the four picture
                             // types; a kind of "Documents" with the extensions ["pdf"] replaces
                             // both. The defaults apply only to missing values, so an empty list
                             // is passed on as it is.
                             display::FileFilter filter{records::cut_for_message(kind.value_or("Images"), 80),
                                                        extensions.value_or(std::vector<std::string>{
                                                            "png", "jpg", "jpeg", "webp"})};
                             auto picked = display::open_file_dialog(
                                 *c.app(), records::cut_for_message(title.value_or(""), 120), filter);
                             if (!picked) return std::nullopt;
                             // The file is remembered, and its preview asked for, before the path
                             // is returned, so the page can use the path as soon as it has it. The
                             // preview's result is ignored: the path is answered even if the asset
                             // scope refuses the file.
                             api::picked_files(*c.state()).remember(*picked);
                             // The pages preview the picture through the asset scheme.
                             (void)library::asset_allow_media(library::app_asset_scope(c.app()), picked->string());
                             return picked->string();
                           },
                           {"extensions", "title", "kind"}, Inject::State),
        records::Json(nullptr));
  r.set("submit_feedback", wrap(
                               [](Call& c, api::FeedbackData data) {
                                 auto& state = *c.state();
                                 return api::submit_feedback(state, api::api_client_from_state(state), data);
                               },
                               {"data"}, Inject::State));

  r.set("check_force_update", wrap(
                                  [](Call& c) {
                                    return api::check_force_update(api::api_client_from_state(*c.state()),
                                                                   APP_VERSION);
                                  },
                                  {}, Inject::State),
        records::to_value(api::UpdateMetadata{}));
  r.set("app_whats_new", wrap([](Call& c) { return api::app_whats_new(*c.state(), APP_VERSION); }, {}, Inject::State));
  r.set("app_whats_new_seen",
        wrap([](Call& c) { api::app_whats_new_seen(*c.state(), APP_VERSION); }, {}, Inject::State));
  r.set("app_update_check",
        wrap(
            [](Call& c) {
              api::UpdatePorts ports;
              // Only the updater port is filled in, and the others keep their defaults. The
              // updater is made when the port is called, so it reads the plugin's settings at that
              // moment.
              ports.updater = [app = c.app()] { return program_updater(app); };
              return api::app_update_check(ports);
            },
            {}),
        records::to_value(api::UpdateCheck{}));
  r.set("app_update_run", wrap(
                              [](Call& c) {
                                // The app and the state are taken out of the call first, so that
                                // the ports below capture these and not the call itself.
                                auto* app = c.app();
                                auto& state = *c.state();
                                api::UpdatePorts ports;
                                ports.updater = [app] { return program_updater(app); };
                                ports.guards = program_guards(app);
                                ports.adb_kill_server = [] { phone::adb_kill_server(); };
                                ports.emit_progress = [app](const api::UpdateProgress& p) {
                                  // Progress is only an announcement. Without an app it is
                                  // skipped, and a panic while sending it is caught here so that
                                  // it does not reach the running update.
                                  if (app) base::catch_panic([&] {
                                    app->emit_json(api::UPDATE_PROGRESS_EVENT, records::to_json(p));
                                  });
                                };
                                // Both versions are passed on: the running one, and the one being
                                // installed as v. An update from 1.4.0 to 1.5.0 records the notes
                                // with "1.4.0" first and "1.5.0" second.
                                ports.record_pending = [&state](const std::string& v,
                                                                const std::optional<std::string>& notes) {
                                  api::record_pending_whats_new(state, APP_VERSION, v, notes);
                                };
                                ports.restart = [app]() -> std::expected<void, std::string> {
                                  // The executable is looked up when the restart is asked for. If
                                  // it cannot be found, the error returns before the helper is
                                  // started, and the program stays open.
                                  auto exe = api::running_executable();
                                  if (!exe) return std::unexpected(exe.error());
                                  return relaunch_and_exit(app, *exe);
                                };
                                return api::app_update_run(ports);
                              },
                              {}, Inject::State));
  r.set("app_restart", wrap([](Call& c) {
          auto* app = c.app();
          // The guards are the same set that app_update_run gets. The executable is passed with
          // its possible error, so app_restart deals with a failed lookup, and the function
          // beneath runs only with a path that app_restart hands it.
          return api::app_restart(program_guards(app), api::running_executable(),
                                  [app](const std::filesystem::path& p) { return relaunch_and_exit(app, p); });
        }));
}

}  // namespace vantora::commands
