#pragma once
// The page side of the command channel, and the messages it sends.
#include <string>
#include <string_view>

#include "app/base/result.h"
#include "framework/ipc.h"

namespace vantora::framework {

inline constexpr size_t MAX_BRIDGE_MESSAGE_BYTES = 32u << 20;
inline constexpr size_t MAX_COMMAND_NAME_BYTES = 1024;
// The name of the web engine's script-message handler.
inline constexpr std::string_view BRIDGE_HANDLER = "vantora";

struct BridgeMessage {
  std::string key;
  std::string cmd;
  Json payload = Json::object();
  Headers headers;
};

// Strict reading: an object with a string "key", a string "cmd", any
// "payload" and an object of string "headers"; anything else is refused.
base::Result<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// The reply text the page script unpacks.
std::string bridge_reply_text(const Reply& reply);

// The script put first into every page of the app origin; `key` is the
// run's invoke key.
std::string bridge_script(std::string_view key);

}  // namespace vantora::framework
