/*
 * Exercises three layers of access control: glob patterns over labels, a table that decides
 * whether a caller may run a command, and the expansion of permission groups into command names.
 * The pattern and table tests mostly walk rows of input and expected outcome, and the table tests
 * get their data from one helper.
 */
#include "framework/acl.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantora::framework {
namespace {

// A pattern must cover the entire label, so "main" refuses "mai" and also "main " with its
// trailing space. A star may stand for nothing ("page-bar-*" takes "page-bar-") and crosses
// slashes, while a question mark needs exactly one character.
TEST(LabelPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"page-bar-*", "page-bar-web-page-7", true},
      {"page-bar-*", "page-bar-", true},
      {"page-bar-*", "page-bar", false},
      {"page-bar-*", "Page-bar-x", false},
      {"page-bar-*", "xpage-bar-1", false},
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main ", false},
      {"main", "mai", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"x/*", "x/y/z", true},
      {"*", "", true},
  };
  for (const auto& c : cases) {
    auto p = LabelPattern::compile(c.pattern);
    // Ends the test on a refused pattern, because the next line dereferences p.
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.match) << c.pattern << " vs " << c.label;
  }
}

TEST(LabelPattern, RefusesUnclosedBracket) { EXPECT_FALSE(LabelPattern::compile("a[bc")); }

// Puts all window patterns into a single grant for op. Each compile result is dereferenced at
// once, so callers must pass patterns that compile.
AccessTable table_with(const std::string& op, std::vector<std::string> windows) {
  AccessTable t;
  CommandGrant g;
  for (auto& w : windows) g.windows.push_back(*LabelPattern::compile(w));
  t.allowed[op].push_back(std::move(g));
  return t;
}

TEST(AccessTable, GrantsOnlyLocalCallersOfListedWindows) {
  AccessTable t = table_with("plugin:window|title", {"main", "page-bar-*"});
  struct Case {
    std::string name;
    Caller caller;
    bool granted;
  } cases[] = {
      {"plugin:window|title", {"main", "main", true, "vantora://localhost/"}, true},
      {"plugin:window|title", {"page-bar-web-page-1", "x", true, ""}, true},
      {"plugin:window|title", {"browser", "browser", true, ""}, false},
      {"plugin:window|title", {"main", "main", false, "https://example.org/"}, false},
      {"plugin:window|set_size", {"main", "main", true, ""}, false},
      {"plugin:nosuch|op", {"main", "main", true, ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.resolve(c.name, c.caller).has_value(), c.granted) << c.name << " " << c.caller.window_label;
  }
}

TEST(AccessTable, DeniedEntryWinsAndWebviewPatternsAdmit) {
  AccessTable t = table_with("plugin:event|listen", {"main"});
  CommandGrant by_view;
  by_view.webviews.push_back(*LabelPattern::compile("side-*"));
  t.allowed["plugin:event|listen"].push_back(by_view);
  // The window "other" is in no grant, so only the webview label "side-1" can admit this call.
  EXPECT_TRUE(t.resolve("plugin:event|listen", {"other", "side-1", true, ""}));
  // The denied entry is empty: its presence alone must outweigh the grant that "main" still has.
  t.denied["plugin:event|listen"] = {};
  EXPECT_FALSE(t.resolve("plugin:event|listen", {"main", "main", true, ""}));
}

TEST(Catalogue, ExpandsNestedDefaultGroupsToQualifiedOperations) {
  PermissionCatalogue cat;
  // Makes an allow and a deny permission per operation. Ids use hyphens while the operation keeps
  // its underscores: "is_maximized" is allowed by "allow-is-maximized".
  auto module = [&](const std::string& key, std::vector<std::string> ops, std::vector<std::string> dflt) {
    ModulePermissions m;
    for (auto& op : ops) {
      std::string id = op;
      std::replace(id.begin(), id.end(), '_', '-');
      m.permissions["allow-" + id] = {"allow-" + id, {op}, {}};
      m.permissions["deny-" + id] = {"deny-" + id, {}, {op}};
    }
    m.default_group = PermissionGroup{"default", "", std::move(dflt)};
    cat[key] = std::move(m);
  };
  module("core:window", {"is_maximized", "set_size"}, {"allow-is-maximized"});
  module("core:menu", {"new"}, {"allow-new"});
  module("core:tray", {"new"}, {"allow-new"});
  // No core group refers to this module, so "restart" must stay out of the result.
  module("process", {"restart"}, {"allow-restart"});
  cat["core"].default_group =
      PermissionGroup{"default", "", {"core:window:default", "core:menu:default", "core:tray:default"}};
  auto ops = expand_group(cat, "core", "default");
  // The result is sorted, not in the group's order (window came first), and set_size is absent
  // because no default group names it.
  EXPECT_EQ(ops, (std::vector<std::string>{"plugin:menu|new", "plugin:tray|new",
                                           "plugin:window|is_maximized"}));
}

}  // namespace
}  // namespace vantora::framework
