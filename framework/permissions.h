#pragma once
// Which device permissions a window's pages get without a prompt: the app's
// own pages may use the camera and the microphone; anything else is left to
// the web engine's usual handling.
#include <optional>
#include <string>
#include <string_view>

namespace vantora::framework {

enum class PermissionKind : uint8_t { Camera, Microphone, Other };

// "scheme://host[:port]" of an absolute URL, lower-cased, with the scheme's
// default port dropped; nothing when the URL does not parse.
std::optional<std::string> url_origin(std::string_view url);

// True when `page_url` is of the same origin as `own_url` and the request is
// for the camera or the microphone.
bool allow_own_page_permission(PermissionKind kind, std::string_view page_url, std::string_view own_url);

}  // namespace vantora::framework
