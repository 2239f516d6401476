#pragma once
// Which windows may call which built-in operation, from which pages.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/result.h"

namespace vantora::framework {

// A shell-style wildcard over a whole label: "*", "?", "[a-z]", "[!x]";
// every other character stands for itself, "/" included. Case-sensitive.
class LabelPattern {
 public:
  static base::Result<LabelPattern, std::string> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum Kind : uint8_t { Literal, AnyRun, AnyOne, Set } kind = Literal;
    char ch = 0;
    bool negated = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
  };
  std::string text_;
  std::vector<Token> tokens_;
};

struct OriginKind {
  bool local = true;
  std::string remote_pattern;  // used when !local; "*" wildcards
};

struct CommandGrant {
  OriginKind origin;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<uint64_t> scope_id;
};

struct Caller {
  std::string window_label;
  std::string webview_label;
  bool local = false;
  std::string url;
};

struct AccessTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  bool checks_own_commands = false;

  // The matching grants; nothing when the call is refused.
  std::optional<std::vector<const CommandGrant*>> resolve(std::string_view name,
                                                          const Caller& caller) const;
};

// The framework's permission data for its built-in modules.
struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};
struct ModulePermissions {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionGroup> groups;
};
using PermissionCatalogue = std::map<std::string, ModulePermissions>;

// The operations a group grants, as "plugin:<module>|<op>", expanding
// "<module key>:<group>" members recursively; sorted and unique.
std::vector<std::string> expand_group(const PermissionCatalogue& catalogue,
                                      std::string_view module_key, std::string_view group);

// "plugin:<module>|<operation>" for a catalogue key ("core:window" -> "window").
std::string operation_name(std::string_view module_key, std::string_view op);

}  // namespace vantora::framework
