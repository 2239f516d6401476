/*
 * Turns one table of framework operations into the permission catalogue and, from that, into the
 * access table that decides which window may call what. permission_catalogue makes an allow and a
 * deny permission for each listed operation and gathers the allow permissions of the default
 * operations into each module's default group. access_table then expands the default group of
 * "core" and attaches the same grant to each resulting operation. Moving an operation between the
 * two lists of a core module therefore changes what the windows may call.
 */
#include "app/context/permissions.h"

#include <string>
#include <vector>

namespace vantora::context {

namespace {

// One module's operations, split by whether its default group allows them. Both lists produce
// permissions; only the first also produces group members.
struct ModuleSpec {
  const char* key;
  std::vector<const char*> defaults;  // operations of the default group, in stored order
  std::vector<const char*> others;    // operations outside it
};

// The single source of the operation names, built on the first call and shared afterwards. Names
// are spelled with underscores, as calls spell them; the dashed form is derived later. A name
// belongs in one of a module's two lists, since both feed the same permission map.
const std::vector<ModuleSpec>& modules() {
  static const std::vector<ModuleSpec> m = {
      {"core:app",
       {"version", "name", "velmo_version", "identifier", "bundle_type", "register_listener",
        "remove_listener", "supports_multiple_windows"},
       {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
        "remove_data_store", "set_app_theme", "set_dock_visibility"}},
      {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"core:menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
        "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
       {}},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"},
       {}},
      {"core:resources", {"close"}, {}},
      {"core:tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"},
       {}},
      {"core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
        "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_show"}},
      {"core:window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
        "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
        "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
        "is_enabled", "title", "current_monitor", "primary_monitor", "monitor_from_point",
        "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name",
        "scene_identifier", "internal_toggle_maximize"},
       {"center", "close", "create", "destroy", "hide", "maximize", "minimize",
        "request_user_attention", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
        "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
        "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
        "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
        "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
        "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
        "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"}},
      {"log", {"log"}, {}},
      {"process", {"exit", "restart"}, {}},
      {"updater", {"check", "download", "install", "download_and_install"}, {}},
  };
  return m;
}

// Makes the identifier form of an operation name: "set_size" becomes "set-size". It takes a copy,
// so the table's spelling stays as it is for the allow and deny lists.
std::string dashed(std::string op) {
  for (char& c : op) {
    if (c == '_') c = '-';
  }
  return op;
}

}  // namespace

// Builds the catalogue afresh on each call, one entry per module plus "core", which ties the
// modules together.
framework::PermissionCatalogue permission_catalogue() {
  framework::PermissionCatalogue cat;
  framework::ModulePermissions core;
  // This group has no permissions of its own; its members point to the default groups of nine
  // modules. The log, process and updater modules are in the catalogue but not listed here, so
  // expanding it grants none of their operations.
  core.default_group = framework::PermissionGroup{
      "default", "",
      {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
       "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
       "core:tray:default"}};
  cat["core"] = std::move(core);
  for (const auto& spec : modules()) {
    framework::ModulePermissions m;
    framework::PermissionGroup group{"default", "", {}};
    // Adds the pair for one operation. "set_size" gives "allow-set-size", whose allow list holds
    // "set_size", and "deny-set-size", whose deny list holds it.
    auto add = [&](const char* op) {
      std::string id = dashed(op);
      m.permissions["allow-" + id] = framework::PermissionEntry{"allow-" + id, {op}, {}};
      m.permissions["deny-" + id] = framework::PermissionEntry{"deny-" + id, {}, {op}};
    };
    for (const char* op : spec.defaults) {
      add(op);
      // Only the allow permission joins the group, in table order. The member must be spelled
      // exactly like the key made by `add`, or the group would name a permission that does not
      // exist.
      group.members.push_back("allow-" + dashed(op));
    }
    // These operations can be named by a permission but stay out of the default group, so
    // access_table does not grant them.
    for (const char* op : spec.others) add(op);
    m.default_group = std::move(group);
    cat[spec.key] = std::move(m);
  }
  return cat;
}

// Builds one grant covering the ten window patterns and copies it to each operation of the
// expanded core group. The catalogue must contain "core" and the modules its group names.
base::Result<framework::AccessTable, std::string> access_table(
    const framework::PermissionCatalogue& catalogue) {
  framework::CommandGrant grant;
  // Restricts the grant to the program's own pages: an outside page shown in a window called
  // "main" is still refused.
  grant.origin.local = true;
  for (const char* p : GRANTED_WINDOW_PATTERNS) {
    auto compiled = framework::LabelPattern::compile(p);
    // One bad pattern ends the whole build with its error, so no table with fewer windows than
    // intended is handed out.
    if (!compiled) return std::unexpected(compiled.error());
    grant.windows.push_back(std::move(*compiled));
  }
  framework::AccessTable table;
  // The expanded names are full call names such as "plugin:window|is_maximized", and they become
  // the table's keys.
  for (const auto& op : framework::expand_group(catalogue, "core", "default")) {
    // Assigning replaces the list instead of appending, so an operation reached twice would still
    // have a single grant.
    table.allowed[op] = {grant};
  }
  table.checks_own_commands = false;
  return table;
}

}  // namespace vantora::context
