#pragma once
// Which device permissions a window's pages get without a prompt: the app's
// own pages may use the camera and the microphone; anything else is left to
// the web engine's usual handling.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantora::framework {

enum class PermissionKind : uint8_t { Camera, Microphone, Other };

// Whether `page_url` shares the web origin of `own_url`. The program hands
// in the web's own rule; until it does, no page is granted anything.
using SameOriginTest = std::function<bool(std::string_view page_url, std::string_view own_url)>;
void set_same_origin_test(SameOriginTest test);

// The app's schemes have opaque origins by the web's rules, so two of their
// addresses never count as one origin; their pages are also reached as
// "http://<scheme>.localhost/…" (the web extension's form), which has a
// tuple origin. An address of a non-web scheme on "localhost" is answered in
// that form; any other address as it is.
std::string web_address_form(std::string_view url);

// True when the request is for the camera or the microphone and the test
// says `page_url` is of the same origin as `own_url`.
bool allow_own_page_permission(PermissionKind kind, std::string_view page_url, std::string_view own_url);

}  // namespace vantora::framework
