/*
 * Builds the framework::Context the program starts from: window, security, updater and package
 * settings, the assets, the icon and the table of window permissions. generate_context puts it all
 * together from constants and small helpers, and only the assets come from the caller. Both
 * content policies are joined from one directive list, with a flag choosing the development
 * variant. A bad development address, a bad version or a permission table that cannot be built
 * ends in a panic, so no half-filled context is returned.
 */
#include "app/context/context.h"

#include <array>

#include "app/base/panic.h"
#include "app/context/permissions.h"

namespace vantora::context {

namespace {

// The build's setting VANTORA_UPDATER_PUBLIC_KEY.
constexpr std::string_view UPDATER_PUBKEY = VANTORA_UPDATER_PUBLIC_KEY;

// Holds bare pointers and owns no text, so whatever they point to must outlive the list.
struct Directive {
  const char* name;
  const char* sources;
};

// Writes the separator only between entries, so two directives give "default-src 'self';
// script-src 'self'" with nothing trailing.
std::string join_policy(const std::vector<Directive>& ds) {
  std::string out;
  for (const auto& d : ds) {
    if (!out.empty()) out += "; ";
    out += std::string(d.name) + " " + d.sources;
  }
  return out;
}

// The flag changes only script-src and connect-src: development also allows inline scripts and the
// local server on port 1420, over both http and ws.
std::vector<Directive> policy_directives(bool dev) {
  // Static because the list returned below keeps frame.c_str(); with an ordinary local that
  // pointer would dangle once the function returns.
  static const std::string frame = std::string(WEBSITE_ORIGIN);
  return {
      {"default-src", "'self'"},
      {"script-src", dev ? "'self' 'unsafe-inline'" : "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"font-src", "'self' data:"},
      {"img-src", "'self' asset: http://asset.localhost capframe: http://capframe.localhost blob: data:"},
      {"media-src",
       "'self' asset: http://asset.localhost mediastream: http://mediastream.localhost http://127.0.0.1:* "
       "capframe: http://capframe.localhost capau: http://capau.localhost blob: data:"},
      {"connect-src",
       dev ? "'self' ws://localhost:1420 http://localhost:1420 ipc: http://ipc.localhost asset: "
             "http://asset.localhost capframe: http://capframe.localhost capau: "
             "http://capau.localhost blob: data:"
           : "'self' ipc: http://ipc.localhost asset: http://asset.localhost capframe: "
             "http://capframe.localhost capau: http://capau.localhost blob: data:"},
      {"worker-src", "'self'"},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'self'"},
      {"frame-src", frame.c_str()},
  };
}

constexpr std::array<uint8_t, 32 * 32 * 4> make_icon() {
  // A filled disc in the program's blue on a transparent square.
  std::array<uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Coordinates are doubled so that the centre, 15.5, stays a whole number; the radius of 30
      // is then 15 pixels. In row 15, x = 0 gives 31² + 1² = 962, over 900 and so outside, while x
      // = 1 gives 29² + 1² = 842, inside.
      int dx = 2 * x - 31, dy = 2 * y - 31;
      bool in = dx * dx + dy * dy <= 30 * 30;
      // Rows run one after another with four bytes a pixel: x = 1, y = 15 starts at (15 * 32 + 1)
      // * 4 = 1924.
      size_t i = static_cast<size_t>((y * 32 + x) * 4);
      px[i] = 0x3a;
      px[i + 1] = 0x6f;
      px[i + 2] = 0xf7;
      // Only alpha tells inside from outside; the colour is written to every pixel.
      px[i + 3] = in ? 0xff : 0x00;
    }
  }
  return px;
}

constexpr auto ICON = make_icon();

// scheme "://" host [":" port] "/" path: the form the development server's
// address must have.
bool valid_http_url(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  url.remove_prefix(url.find("://") + 3);
  auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  auto colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  if (host.empty()) return false;
  // The port is optional, but a colon must be followed by one to five digits.
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

}  // namespace

std::string production_policy() { return join_policy(policy_directives(false)); }
std::string development_policy() { return join_policy(policy_directives(true)); }

framework::Json updater_settings() {
  framework::Json s = framework::Json::object();
  // A list with one address. The names in double braces stay in the text as they are; nothing here
  // fills them in.
  s["endpoints"] = framework::Json::array(
      {"https://" + std::string(API_HOST) +
       "/api/v1/app/velmo-update/{{target}}/{{arch}}/{{current_version}}"});
  s["pubkey"] = std::string(UPDATER_PUBKEY);
  return s;
}

framework::Icon default_window_icon() { return framework::Icon{32, 32, ICON}; }

framework::Context generate_context(std::shared_ptr<const framework::AssetProvider> assets) {
  framework::Context c;
  auto& cfg = c.config;
  cfg.product_name = std::string(PRODUCT_NAME);
  cfg.version = std::string(VERSION);
  cfg.identifier = std::string(IDENTIFIER);

  framework::WindowConfig main;
  main.label = "main";
  main.title = cfg.product_name;
  main.url = "index.html";
  main.width = 800;
  main.height = 600;
  main.create = false;  // the set-up hook opens it where the operator left it
  cfg.windows.push_back(std::move(main));

  cfg.security.csp = production_policy();
  cfg.security.dev_csp = development_policy();
  cfg.security.asset_scope_allow = {"$APPDATA/**"};
  cfg.security.freeze_prototype = false;
  cfg.security.modify_page_policy = true;

  cfg.dev_url = std::string(DEV_SERVER_URL);
  // Checked in every build, since the address is stored whether or not a development server is
  // used.
  if (!valid_http_url(cfg.dev_url)) {
    base::panic("the development server address is not a URL: " + cfg.dev_url);
  }
  cfg.frontend_dist = "../dist";
  cfg.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};
  cfg.plugins = framework::Json::object();
  cfg.plugins["updater"] = updater_settings();
  cfg.with_global_api = false;

  c.package.name = cfg.product_name;
  // The same constant is kept twice: as text in the configuration and, parsed here, as the
  // package's version.
  auto version = framework::parse_semver(VERSION);
  if (!version) base::panic("the package version is not a semantic version");
  c.package.version = *version;
  c.package.authors = std::string(AUTHORS);
  c.package.description = "Vantora";
  c.package.internal_name = "app";

  c.assets = std::move(assets);
  c.default_icon = default_window_icon();
  c.catalogue = permission_catalogue();
  // Derived from the catalogue just stored, so the catalogue must be assigned first.
  auto table = access_table(c.catalogue);
  if (!table) base::panic("the window permission table cannot be built: " + table.error());
  c.access = std::move(*table);
  return c;
}

// Despite its name it starts no thread: the context is built on the caller's.
framework::Context build_context_thread(std::shared_ptr<const framework::AssetProvider> assets) {
  return generate_context(std::move(assets));
}

}  // namespace vantora::context
