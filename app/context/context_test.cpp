/*
 * Checks the compiled-in application context against what the program relies on: window
 * permissions, the permission catalogue, the configuration and the embedded front end. The
 * permission and configuration tests read one context that is built on first use and then shared,
 * so they must leave it unchanged. The asset tests make their own provider over the embedded table
 * and compare it with the folder named by VANTORA_UI_DIST, which must therefore hold the same
 * files that were embedded. Many expectations are exact counts or full lists, so adding an
 * operation, a module or a policy directive means updating them too.
 */
#include "app/context/context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/context/permissions.h"

namespace vantora::context {
namespace {

using framework::Caller;

// A function-local static is built on the first call and returned by reference afterwards, so a
// constant that makes generate_context panic shows up in whichever test calls this first.
const framework::Context& ctx() {
  static const framework::Context c =
      generate_context(std::make_shared<UiAssets>(UiAssets::embedded()));
  return c;
}

// Gives the caller the same label in its first two fields and reports whether the access table
// finds a grant for it. Passing false for `local` models a page that is not the program's own,
// while the label stays the same.
bool allowed(const std::string& op, const std::string& window, bool local = true) {
  return ctx().access.resolve(op, Caller{window, window, local, ""}).has_value();
}

// Each row pairs an operation with a window label, so a refusal can come from either side.
// "set_size" from "main" fails because the operation lies outside the default group, while
// "listen" from "chat" fails because no pattern covers the label. The pattern "page-bar-*" accepts
// an empty rest, so "page-bar-" passes, but "page-bar" lacks the final dash and is refused. Labels
// are case-sensitive, as "Main" shows.
TEST(WindowPermissions, GrantTheCoreDefaultsToTheProgramsOwnWindows) {
  struct Case {
    const char* op;
    const char* window;
    bool granted;
  } cases[] = {
      {"plugin:window|is_maximized", "main", true},
      {"plugin:window|is_maximized", "display", true},
      {"plugin:event|listen", "page-bar-web-page-12", true},
      {"plugin:event|listen", "page-bar-", true},
      {"plugin:event|listen", "page-bar", false},
      {"plugin:event|listen", "Main", false},
      {"plugin:event|listen", "chat", false},
      {"plugin:event|listen", "browser", false},
      {"plugin:event|listen", "lyrics-search", false},
      {"plugin:event|listen", "docs", false},
      {"plugin:event|listen", "web-page-12", false},
      {"plugin:window|set_size", "main", false},
      {"plugin:window|close", "main", false},
      {"plugin:webview|create_webview_window", "main", false},
      {"plugin:app|default_window_icon", "main", false},
      {"plugin:process|restart", "main", false},
      {"plugin:process|exit", "main", false},
      {"plugin:updater|check", "main", false},
      {"plugin:log|log", "main", false},
      {"plugin:nosuch|thing", "main", false},
      {"plugin:menu|set_icon", "stage-output", true},
      {"plugin:tray|set_icon", "designer", true},
      {"plugin:resources|close", "notes", true},
      {"plugin:path|resolve_directory", "scripture-search", true},
      {"plugin:app|velmo_version", "source-interact", true},
      {"plugin:webview|internal_toggle_devtools", "presentation-editor", true},
      {"plugin:window|internal_toggle_maximize", "program-output", true},
  };
  // The streamed operation and window name the failing row, since all rows share this one
  // expectation.
  for (const auto& c : cases) {
    EXPECT_EQ(allowed(c.op, c.window), c.granted) << c.op << " from " << c.window;
  }
  // Outside pages get nothing, even in the operator window.
  EXPECT_FALSE(allowed("plugin:window|is_maximized", "main", false));
  EXPECT_FALSE(allowed("ping", "main", false));
  EXPECT_FALSE(ctx().access.checks_own_commands);
}

// The total is the sum of the default groups reached from "core": 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4
// + 28 = 92. The log, process and updater modules add nothing, because the core group does not
// list them.
TEST(WindowPermissions, HoldExactlyTheNinetyTwoOperationsWithOneGrantEach) {
  std::map<std::string, int> per_module;
  for (const auto& [name, grants] : ctx().access.allowed) {
    // An assertion rather than an expectation, because the lines below index the first grant.
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_TRUE(grants[0].origin.local);
    ASSERT_EQ(grants[0].windows.size(), 10u);
    // Index 4 is the place of the only wildcard in GRANTED_WINDOW_PATTERNS, so reordering that
    // table breaks this line.
    EXPECT_EQ(grants[0].windows[4].text(), "page-bar-*");
    auto bar = name.find('|');
    // The prefix "plugin:" is 7 characters long. For "plugin:menu|set_icon" the bar is at 11, so
    // the 4 characters from 7 on give "menu".
    ++per_module[name.substr(7, bar - 7)];
  }
  EXPECT_EQ(ctx().access.allowed.size(), 92u);
  EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5},
                                                    {"menu", 22}, {"path", 8}, {"resources", 1},
                                                    {"tray", 12}, {"webview", 4}, {"window", 28}}));
  EXPECT_TRUE(ctx().access.denied.empty());
}

// Each operation yields an allow and a deny permission, so 340 permissions stand for 170
// operations: the 92 in the core defaults, 71 others in the core modules and 7 in log, process and
// updater. The "core" entry itself holds only a group and adds none.
TEST(PermissionCatalogue, HasTwoPermissionsPerOperationAndOneDefaultGroupPerModule) {
  const auto& cat = ctx().catalogue;
  std::vector<std::string> keys;
  size_t permissions = 0;
  for (const auto& [key, m] : cat) {
    keys.push_back(key);
    ASSERT_TRUE(m.default_group);
    EXPECT_EQ(m.default_group->identifier, "default");
    EXPECT_TRUE(m.groups.empty());
    permissions += m.permissions.size();
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                            "core:menu", "core:path", "core:resources",
                                            "core:tray", "core:webview", "core:window", "log",
                                            "process", "updater"}));
  EXPECT_EQ(permissions, 340u);
  const auto& res = cat.at("core:resources").permissions;
  EXPECT_EQ(res.size(), 2u);
  EXPECT_TRUE(res.contains("allow-close") && res.contains("deny-close"));
  const auto& win = cat.at("core:window").permissions;
  // The permission's identifier is written with dashes, but the operation it names keeps its
  // underscores.
  EXPECT_EQ(win.at("allow-set-size").allow, std::vector<std::string>{"set_size"});
  EXPECT_EQ(win.at("deny-is-maximized").deny, std::vector<std::string>{"is_maximized"});
}

TEST(Configuration, CarriesTheIdentityWindowAndPolicies) {
  const auto& cfg = ctx().config;
  EXPECT_EQ(cfg.product_name, "Vantora");
  EXPECT_EQ(cfg.version, "2.2.1");
  ASSERT_EQ(cfg.windows.size(), 1u);
  const auto& w = cfg.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vantora");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_FALSE(w.create);
  EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.drag_drop);
  EXPECT_FALSE(w.devtools || w.fullscreen || w.center || w.x);

  std::string p = production_policy();
  EXPECT_TRUE(p.starts_with(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' "
      "data:; img-src 'self' asset: http://asset.localhost capframe: http://capframe.localhost "
      "blob: data:; media-src"));
  EXPECT_TRUE(p.ends_with("form-action 'self'; frame-src https://vantora.app"));
  // The text ends without a semicolon, so 11 separators mean 12 directives.
  EXPECT_EQ(std::count(p.begin(), p.end(), ';'), 11);
  // mediastream and the loopback media server may be played, never shown as
  // an image or fetched.
  EXPECT_EQ(p.find("mediastream:"), p.rfind("mediastream:"));
  // Equal results from the forward and backward searches rule out a second occurrence. The nearest
  // "media-src" before the address must then start right after the nearest "; ", two characters
  // on, which proves that the address sits in that directive and not in a later one.
  const size_t loopback = p.find("http://127.0.0.1:*");
  EXPECT_EQ(loopback, p.rfind("http://127.0.0.1:*"));
  EXPECT_EQ(p.rfind("media-src", loopback), p.rfind("; ", loopback) + 2);
  std::string d = development_policy();
  // The development policy must differ from the production one in exactly two places. The lengths
  // 17 and 18 are those of the searched texts, so each replacement swaps the whole match and
  // leaves the sources after it in place.
  std::string expected = p;
  expected.replace(expected.find("script-src 'self'"), 17, "script-src 'self' 'unsafe-inline'");
  expected.replace(expected.find("connect-src 'self'"), 18,
                   "connect-src 'self' ws://localhost:1420 http://localhost:1420");
  EXPECT_EQ(d, expected);
  EXPECT_EQ(cfg.security.asset_scope_allow, std::vector<std::string>{"$APPDATA/**"});
  EXPECT_EQ(cfg.bundle_icons.size(), 5u);
  // 32 x 32 pixels of 4 bytes each make 4096.
  EXPECT_EQ(ctx().default_icon.rgba.size(), 4096u);
}

TEST(Configuration, UpdaterSettingsAndPackageVersion) {
  const auto& u = ctx().config.plugins.at("updater");
  EXPECT_EQ(u.size(), 2u);
  EXPECT_EQ(u["endpoints"][0],
            "https://api.vantora.app/api/v1/app/velmo-update/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(u["pubkey"].get<std::string>().size(), 152u);
  const auto& v = ctx().package.version;
  EXPECT_EQ(v, (framework::SemVer{2, 2, 1, "", ""}));
  // Versions compare by number and not as text: 2.10.0 is newer than 2.2.1 because 10 > 2,
  // although the text "2.10.0" sorts before "2.2.1".
  EXPECT_LT(*framework::parse_semver("2.2.0"), v);
  EXPECT_LT(v, *framework::parse_semver("2.10.0"));
  // A version needs all three numbers, and a leading zero is refused.
  EXPECT_FALSE(framework::parse_semver("2.2"));
  EXPECT_FALSE(framework::parse_semver("02.2.1"));
}

// Reads each built file from disk and compares it byte for byte with the decompressed entry, then
// compares the key sets, so a file missing from the table fails as well as an entry without a
// file.
TEST(EmbeddedAssets, EveryEntryDecompressesToTheEmbeddedFile) {
  namespace fs = std::filesystem;
  UiAssets assets = UiAssets::embedded();
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(VANTORA_UI_DIST)) {
    if (!e.is_regular_file()) continue;
    // Keys start with a slash and use forward slashes on every platform, which generic_string
    // ensures: assets/main.js becomes "/assets/main.js".
    std::string key = "/" + fs::relative(e.path(), VANTORA_UI_DIST).generic_string();
    on_disk.insert(key);
    std::ifstream in(e.path(), std::ios::binary);
    framework::Bytes want((std::istreambuf_iterator<char>(in)), {});
    auto got = assets.lookup_asset(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, want) << key;
  }
  std::set<std::string> in_table;
  // Only the keys matter here; the bytes handed over are still compressed.
  assets.iterate([&](std::string_view key, std::span<const uint8_t>) { in_table.emplace(key); });
  EXPECT_EQ(in_table, on_disk);
  size_t scripts = std::count_if(on_disk.begin(), on_disk.end(), [](const std::string& k) {
    return k.ends_with(".js") || k.ends_with(".mjs");
  });
  EXPECT_EQ(assets.script_digests().size(), scripts);
  for (const char* d : assets.script_digests()) {
    EXPECT_EQ(std::string_view(d).size(), 53u) << d;
  }
  // The answer is the shared script digests plus the page's own, so a size equal to the script
  // count means that the index page adds none.
  EXPECT_EQ(assets.digests_for_page("/index.html").size(), scripts);
}

// Path rules belong to resolve_asset: an empty or unknown path gets the index page, and a trailing
// slash is dropped. Matching is case-sensitive, so "/ASSETS/main.js" counts as unknown and also
// ends at the index.
TEST(EmbeddedAssets, ServingRulesHoldOnTheRealTable) {
  UiAssets assets = UiAssets::embedded();
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/display", "/index.html"},
      {"/assets/main.js/", "/assets/main.js"},
      {"/ASSETS/main.js", "/index.html"},
      {"/favicon.svg", "/favicon.svg"},
  };
  for (const auto& c : cases) {
    auto r = framework::resolve_asset(assets, c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
  }
  // The provider's own lookup is exact and has no fallback, so these near misses find nothing.
  EXPECT_FALSE(assets.lookup_asset("/Index.html"));
  EXPECT_FALSE(assets.lookup_asset("/index.html/"));
}

}  // namespace
}  // namespace vantora::context
