#pragma once
// What the program hands the framework when it builds the application: its
// configuration, package details, embedded pages and permission data.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/acl.h"
#include "framework/assets.h"
#include "framework/ipc.h"
#include "framework/outside_page.h"

namespace vantora::framework {

// A window definition; every setting not given is the framework's default.
struct WindowConfig {
  std::string label;
  std::string title;
  // A page of the app ("index.html", "/display") or an outside address
  // ("https://...").
  std::string url = "index.html";
  double width = 800;
  double height = 600;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  // False: the window never takes the keyboard, not even when clicked.
  bool accept_focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool drag_drop = true;
  bool devtools = false;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool create = true;  // opened by the framework when the application starts
  std::optional<std::string> user_agent;
  std::optional<std::string> parent;
  std::optional<std::string> background_color;
  std::vector<std::string> browser_args;
  // Navigations of the window's frames that the core did not ask for:
  // answering false blocks one (called on the loop thread).
  std::function<bool(const std::string& url)> allow_navigation;
  // A page asked for a new window, which is never opened; sees the address.
  std::function<void(const std::string& url)> new_window_requested;
  // An outside page: its own web data, no commands, none of the program's
  // schemes, and `allow_navigation` asked about every navigation, the
  // program's own included.
  std::shared_ptr<const OutsidePage> outside;
};

struct SecurityConfig {
  std::string csp;
  std::string dev_csp;
  std::vector<std::string> asset_scope_allow;  // "$APPDATA/**"
  std::vector<std::string> asset_scope_deny;
  bool freeze_prototype = false;
  bool modify_page_policy = true;  // add digests and nonces to served pages
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  Json plugins = Json::object();  // plugin name -> settings
  bool with_global_api = false;
  bool dev_mode = false;  // pages from the development server, development policy
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
  std::string build;
  auto operator<=>(const SemVer&) const = default;
};
// Nothing when `text` is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string internal_name;
};

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;
};

struct Context {
  AppConfig config;
  PackageInfo package;
  std::shared_ptr<const AssetProvider> assets;
  Icon default_icon;
  PermissionCatalogue catalogue;
  AccessTable access;
};

}  // namespace vantora::framework
