/*
 * Answers a poll for the feed named by the path with the chunks waiting there, packed into one
 * body, or with 204 when there are none. The label check, the id rule and the hand-over are those
 * of the capframe scheme.
 */
#include "app/capture/phone_feed_scheme.h"

namespace vantora::capture {

SchemeAnswer capau_answer(broadcast::H264Feeds& feeds, std::string_view label, std::string_view path) {
  // Refused before the feed is touched: its chunks stay for our own page.
  if (is_untrusted_web_view(label)) return {403, {}, nullptr, {}};
  auto chunks = feeds.take(id_from_path(path));
  if (chunks.empty()) return {204, {{"Access-Control-Allow-Origin", "*"}}, nullptr, {}};
  // The picture pointer stays null, which makes to_scheme_response move the packed body instead of
  // copying a frame.
  return {200,
          {{"Content-Type", "application/octet-stream"},
           {"Access-Control-Allow-Origin", "*"},
           {"Cache-Control", "no-store"}},
          nullptr,
          broadcast::pack_h264_feed_chunks(chunks)};
}

void serve_capau(const framework::SchemeRequest& request, const std::string& webview_label,
                 framework::SchemeResponder responder) {
  responder.respond(to_scheme_response(capau_answer(broadcast::h264_feeds(), webview_label, request.path)));
}

}  // namespace vantora::capture
