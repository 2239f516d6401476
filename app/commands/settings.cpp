// Commands of settings: settings_get, settings_update,
// settings_church_logo_path and stt_validate_key, over the settings store
// (app/settings).
#include <string>
#include <string_view>

#include "app/commands/call.h"
#include "app/commands/checks.h"
#include "app/commands/registry.h"
#include "app/settings/key_check.h"
#include "app/settings/store.h"
#include "app/settings/update.h"
#include "app/settings/value_rules.h"
#include "app/state/app_state.h"
#include "framework/app.h"

namespace vantora::commands {

void register_settings_commands(Registry& r) {
  using settings::AppSettings;
  using settings::EventSink;
  using settings::load_settings;
  using settings::settings_church_logo_path;
  using settings::settings_update;
  using settings::stt_validate_key;
  r.set("settings_get", wrap(
                            [](Call& c) -> Result<AppSettings> {
                              auto path = TRY(state::settings_path(*c.state()));
                              return load_settings(path);
                            },
                            {}, Inject::State));
  r.set("settings_update", wrap(
                               [](Call& c, records::Json updates) -> Result<bool> {
                                 auto& state = *c.state();
                                 auto path = TRY(state::settings_path(state));
                                 TRY(settings::check_settings_update(
                                     updates, [&](std::string_view code) { return translation_known(state, code); },
                                     stored_display_theme(state)));
                                 framework::AppHandle* app = c.app();
                                 EventSink to_all_windows = [app](std::string_view event, const Json& payload) {
                                   if (app) app->emit(std::string(event), payload);
                                 };
                                 return settings_update(path, std::move(updates), to_all_windows);
                               },
                               {"updates"}, Inject::State));
  r.set("settings_church_logo_path", wrap(
                                         [](Call& c) -> Result<std::optional<std::string>> {
                                           auto path = TRY(state::settings_path(*c.state()));
                                           return settings_church_logo_path(path);
                                         },
                                         {}, Inject::State));
  // One request with up to a 15 s bound: blocking work of the task.
  r.set("stt_validate_key",
        wrap(
            [](Call&, std::string provider, std::string api_key) {
              return commands::blocking_work([&] { return stt_validate_key(provider, api_key); }).value_or(false);
            },
            {"provider", "apiKey"}),
        records::Json(false));
}

}  // namespace vantora::commands
