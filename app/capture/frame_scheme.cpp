/*
 * Answers a page's poll for the newest picture of a capture. The handler passes label, path and
 * query to capframe_answer, which first checks the web view's label, then turns path and query
 * into an id and a known tag and asks the registry. The outcome becomes a status with ordered
 * headers, and to_scheme_response converts that into the framework's form. The picture stays
 * shared with its slot until that last step.
 */
#include "app/capture/frame_scheme.h"

#include <algorithm>

namespace vantora::capture {

bool is_untrusted_web_view(std::string_view label) {
  if (label == "chat" || label == "docs" || label == "browser" || label == "lyrics-search") return true;
  if (label.starts_with("web-page-")) return true;
  constexpr std::string_view bar = "page-bar-";
  // The bare prefix is turned down by its size, because all_of is true for an empty range.
  // "page-bar-12" matches; "page-bar-1a" does not.
  if (!label.starts_with(bar) || label.size() == bar.size()) return false;
  return std::ranges::all_of(label.substr(bar.size()), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view id_from_path(std::string_view path) {
  const size_t first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view() : path.substr(first);
}

// The result points into the query and lives no longer than it. "a=1&have=4.2&have=4.3" gives
// "4.2", and "have=" gives an empty tag, not nullopt.
std::optional<std::string_view> have_from_query(std::string_view query) {
  while (true) {
    const size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (piece.size() >= 5 && piece.starts_with("have=")) return piece.substr(5);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

SchemeAnswer capframe_answer(CaptureRegistry& registry, std::string_view label, std::string_view path,
                             std::string_view query) {
  // Refused before the registry is touched, so the last-read time stays.
  if (is_untrusted_web_view(label)) return {403, {}, nullptr, {}};
  FrameRead read = registry.read_capture_frame(id_from_path(path), have_from_query(query));
  switch (read.kind) {
    case FrameRead::Kind::NoSuchCapture:
    case FrameRead::Kind::NoFrame:
      return {404, {{"Access-Control-Allow-Origin", "*"}}, nullptr, {}};
    case FrameRead::Kind::Unchanged:
      return {204, {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}}, nullptr, {}};
    case FrameRead::Kind::Frame:
      break;
  }
  return {200,
          {{"Content-Type", "image/jpeg"},
           {"Access-Control-Allow-Origin", "*"},
           {"Access-Control-Expose-Headers", "X-Frame-Tag"},
           {"X-Frame-Tag", std::move(read.tag)},
           {"Cache-Control", "no-store"}},
          std::move(read.frame),
          {}};
}

framework::SchemeResponse to_scheme_response(SchemeAnswer answer) {
  framework::SchemeResponse r;
  r.status = answer.status;
  for (const auto& [name, value] : answer.headers) {
    // Names are compared and stored in lower case, so "X-Frame-Tag" arrives as "x-frame-tag".
    std::string key = framework::lower_ascii(name);
    if (key == "content-type") r.mime = value;
    else r.headers[key] = value;
  }
  // The one copy of the picture, made outside the registry's locks.
  if (answer.frame) r.body = *answer.frame;
  else r.body = std::move(answer.body);
  return r;
}

void serve_capframe(const framework::SchemeRequest& request, const std::string& webview_label,
                    framework::SchemeResponder responder) {
  responder.respond(to_scheme_response(capframe_answer(capture_registry(), webview_label, request.path,
                                                       request.query)));
}

}  // namespace vantora::capture
