#pragma once
// What the extension loaded into every web process of the app does.
#include <webkit2/webkit-web-extension.h>

#include <set>
#include <string>
#include <vector>

#include "framework/gtk/webext/byte_call.h"

namespace vantora::webext {

// Gives frames whose address starts with one of `app_prefixes` the function.
void install_byte_calls(WebKitWebExtension* extension, std::vector<std::string> app_prefixes);
// Sends "http://<scheme>.localhost/..." of these schemes to "<scheme>://localhost/...".
void install_address_forms(WebKitWebExtension* extension, std::set<std::string> schemes);
// Keeps every thread of this web process at the ordinary scheduling policy.
void keep_threads_ordinary();

}  // namespace vantora::webext
