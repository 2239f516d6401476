#include "app/commands/call.h"

#include <fmt/format.h>

namespace vantora::commands {

bool Call::inject_state() {
  if (services_.state != nullptr) return true;
  reject_text(fmt::format("no state is registered for key `state` on command `{}`", name()));
  return false;
}

bool Call::inject_window() {
  if (inv_.request.page_fills_window) return true;
  reject_text(fmt::format(
      "command `{}` needs the calling window, but the calling page does not fill a window of its own",
      name()));
  return false;
}

void Call::reject_arg(std::string_view key, std::string_view reason) {
  reject_text(fmt::format("invalid args `{}` for command `{}`: {}", key, name(), reason));
}

bool Call::lookup(std::string_view key, const Json*& found) {
  found = nullptr;
  if (key.empty()) {
    reject_arg(key, fmt::format("command {} has an argument with no name with a non-optional value",
                                name()));
    return false;
  }
  const Json* body = inv_.request.json();
  if (body == nullptr) {
    reject_arg(key, fmt::format("command {} expected a value for key {} but the IPC call used a "
                                "bytes payload",
                                name(), key));
    return false;
  }
  if (!body->is_object()) return true;  // a payload that is not an object has no members
  const auto& obj = body->get_ref<const Json::object_t&>();
  auto it = obj.find(key);
  if (it != obj.end()) found = &it->second;
  return true;
}

}  // namespace vantora::commands
