#pragma once
// The capframe scheme: the operator's page polls a capture's newest JPEG with
// the frame tag it already shows and gets 204 while nothing changed.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/capture/registry.h"
#include "framework/scheme.h"

namespace vantora::capture {

// The web views that show outside content; the program's schemes refuse them.
bool is_untrusted_web_view(std::string_view label);

// A scheme answer with its headers in the order they are sent.
struct SchemeAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  SharedFrame frame;  // a picture shared with its slot, copied at the hand-over
  Bytes body;         // any other body, moved
};

// The capture id: the path with every leading "/" removed, not decoded.
std::string_view id_from_path(std::string_view path);
// The first "have=" piece of the query, taken as it is.
std::optional<std::string_view> have_from_query(std::string_view query);

SchemeAnswer capframe_answer(CaptureRegistry& registry, std::string_view label, std::string_view path,
                             std::string_view query);

// As the window shell hands it over; "Content-Type" becomes the mime type.
framework::SchemeResponse to_scheme_response(SchemeAnswer answer);

// The scheme's handler on the process's registry.
void serve_capframe(const framework::SchemeRequest& request, const std::string& webview_label,
                    framework::SchemeResponder responder);

}  // namespace vantora::capture
