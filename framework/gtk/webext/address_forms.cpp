// Each page tells its view which process shows it; and a request for
// "http://<scheme>.localhost/..." of one of the app's schemes is sent as
// "<scheme>://localhost/...", so both address forms of the pages' policy
// reach the same handler.
#include <unistd.h>

#include "framework/gtk/webext/extension.h"

namespace vantora::webext {

namespace {

std::set<std::string>* g_schemes = nullptr;

gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  std::string u = uri;
  constexpr std::string_view http = "http://";
  if (u.compare(0, http.size(), http) != 0) return FALSE;
  size_t host_end = u.find_first_of("/?#", http.size());
  std::string host = u.substr(http.size(), host_end == std::string::npos ? std::string::npos : host_end - http.size());
  constexpr std::string_view suffix = ".localhost";
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return FALSE;
  }
  std::string scheme = host.substr(0, host.size() - suffix.size());
  if (!g_schemes || !g_schemes->contains(scheme)) return FALSE;
  std::string rest = host_end == std::string::npos ? "/" : u.substr(host_end);
  webkit_uri_request_set_uri(request, (scheme + "://localhost" + rest).c_str());
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  // The view learns which process shows it: the sound server names each
  // stream by the process that plays it.
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new("vantora-web-process", g_variant_new_int64(static_cast<gint64>(getpid()))), nullptr,
      nullptr, nullptr);
}

}  // namespace

void install_address_forms(WebKitWebExtension* extension, std::set<std::string> schemes) {
  g_schemes = new std::set<std::string>(std::move(schemes));
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

}  // namespace vantora::webext
