#pragma once
// The capau scheme: a phone's pending H.264 chunks for the page to decode;
// what one request takes, the next does not see again.
#include <string>
#include <string_view>

#include "app/broadcast/h264_feed/h264_feed.h"
#include "app/capture/frame_scheme.h"

namespace vantora::capture {

SchemeAnswer capau_answer(broadcast::H264Feeds& feeds, std::string_view label, std::string_view path);

// The scheme's handler on the process's feeds.
void serve_capau(const framework::SchemeRequest& request, const std::string& webview_label,
                 framework::SchemeResponder responder);

}  // namespace vantora::capture
