/*
 * Implements the checks that run before a command's body. A false return means the call has
 * already been answered with a rejection, so the caller must simply return. For one argument,
 * Call::arg runs lookup, then refuse_nul on the value found, then decoding; an absent key skips
 * the last two.
 */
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

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Where a NUL sits: the member names leading to it ("song.lyrics"), empty
// when it is in the value itself or in a list of texts; nothing when there
// is none.
std::optional<std::string> nul_at(const Json& v) {
  if (v.is_string()) return has_nul(v.get_ref<const std::string&>()) ? std::optional<std::string>("") : std::nullopt;
  if (v.is_array()) {
    for (const auto& item : v)
      if (auto at = nul_at(item)) return at;
  } else if (v.is_object()) {
    for (const auto& [k, item] : v.items()) {
      // The broken name itself is left out of the path, so the message names the enclosing member
      // or, at the top, the argument key.
      if (has_nul(k)) return std::string();
      // For {"song": {"lyrics": "a\0"}} the text gives "", lyrics gives "lyrics" and song gives
      // "song.lyrics".
      if (auto at = nul_at(item)) return at->empty() ? k : k + "." + *at;
    }
  }
  return std::nullopt;
}

}  // namespace

bool Call::refuse_nul(std::string_view key, const Json& value) {
  auto at = nul_at(value);
  if (!at) return true;
  reject(AppError::invalid_input(fmt::format(
      "`{}` holds a NUL character, which no path, name or text may contain; nothing was done.",
      at->empty() ? std::string(key) : *at)));
  return false;
}

// True with `found` still null means absent; a key sent as JSON null is found, and goes on to the
// decoder. `found` points into the request body.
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
  // So optional arguments read as empty and required ones are rejected as missing.
  if (!body->is_object()) return true;  // a payload that is not an object has no members
  const auto& obj = body->get_ref<const Json::object_t&>();
  auto it = obj.find(key);
  if (it != obj.end()) found = &it->second;
  return true;
}

}  // namespace vantora::commands
