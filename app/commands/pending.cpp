// Commands whose bodies are not built yet: each answers "<name> is not
// available yet". Remove a name here when its family file installs it.
#include <array>
#include <string>

#include "app/commands/registry.h"

namespace vantora::commands {
namespace {

// Every command has its body now; a name listed here answers that it is
// not available yet until its family file installs it.
constexpr std::array<std::string_view, 0> PENDING{};

}  // namespace

std::span<const std::string_view> pending_commands() { return PENDING; }

std::string not_available_text(std::string_view name) {
  return std::string(name) + " is not available yet";
}

}  // namespace vantora::commands
