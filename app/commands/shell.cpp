// Commands of the application shell: diagnostics, crash reports, platform
// facts and system figures.
#include "app/commands/registry.h"
#include "app/display/file_dialog.h"
#include "app/settings/store.h"
#include "app/shell/day_log.h"
#include "app/shell/file_notices.h"
#include "app/shell/system/diag_commands.h"
#include "app/shell/system/machine.h"
#include "app/shell/system/system_stats.h"

namespace vantora::commands {

using std::optional;
using std::string;

void register_shell_commands(Registry& r) {
  r.set("app_platform", wrap([](Call&) { return platform_info_json(app_platform()); }));
  r.set("crash_latest_report", wrap([](Call&) -> records::OrderedJson {
          auto report = crash_latest_report();
          return report ? crash_report_info_json(*report) : records::OrderedJson(nullptr);
        }));
  r.set("crash_record_frontend",
        wrap([](Call&, string message, optional<string> stack) {
          return crash_record_frontend(message, stack ? optional<std::string_view>(*stack) : std::nullopt);
        },
             {"message", "stack"}));
  // What was found wrong with the user's files this run, for the page that
  // opens after it was found.
  r.set("file_notices_list", wrap([](Call&) {
          records::OrderedJson list = records::OrderedJson::array();
          for (const auto& n : file_notices()) list.push_back(file_notice_json(n));
          return list;
        }));
  r.set("diag_broadcast_log_size", wrap([](Call&) { return diag_broadcast_log_size(); }));
  r.set("diag_get_logs", wrap([](Call&) { return diag_get_logs(); }));
  r.set("diag_log_js",
        wrap([](Call&, string tag, string msg, optional<string> level) {
          diag_log_js(tag, msg, level ? optional<std::string_view>(*level) : std::nullopt);
        },
             {"tag", "msg", "level"}));
  // The logs packed as for feedback, saved where the operator chooses: for a
  // helper who asks for them by mail or on a stick.
  r.set("diag_export_log_bundle",
        wrap([](Call& c, bool service, bool broadcast) -> Result<optional<string>> {
          if (c.app() == nullptr) return std::nullopt;
          auto bundle = blocking_work([service, broadcast] { return export_logs_task(service, broadcast); });
          if (!bundle || !*bundle)
            return fail(AppError::msg("There is nothing in those logs to save yet: Vantora writes them while it runs."));
          auto where = display::save_file_dialog(*c.app(), "Save the logs", (*bundle)->file_name,
                                                 display::FileFilter{"Compressed logs", {"gz"}});
          if (!where) return std::nullopt;
          TRY(settings::write_file_atomically(*where, (*bundle)->bytes));
          return where->string();
        },
             {"includeServiceLog", "includeBroadcastLog"}));
  r.set("diag_open_log_folder", wrap([](Call&) { return diag_open_log_folder(); }));
  r.set("diag_service_log_size", wrap([](Call&) { return diag_service_log_size(); }));
  r.set("diag_support_id", wrap([](Call&) { return diag_support_id(); }));
  r.set("diag_verify_support_code",
        wrap([](Call&, string code) { return diag_verify_support_code(code); }, {"code"}));
  r.set("open_external", wrap([](Call&, string url) { return open_external(url); }, {"url"}));
  r.set("open_windows_update", wrap([](Call&) { return open_windows_update(); }));
  // Tasks: the adapter listing can end without a result; it then answers false.
  r.set("graphics_has_nvidia_card",
        wrap([](Call&) { return blocking_work(graphics_has_nvidia_card).value_or(false); }),
        records::Json(false));
  r.set("system_stats", wrap([](Call&) { return system_stats_json(system_stats()); }));
}

}  // namespace vantora::commands
