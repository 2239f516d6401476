#pragma once
// A live stream's chat in a window of its own: a channel's live page turned
// into the id of the video live there, and the video site's pop-out chat in
// the outside-page window "chat", kept on the video site and its sign-in
// pages. The program never reads the chat itself.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/net/http_client.h"
#include "app/net/url.h"
#include "app/shell/error.h"
#include "framework/app.h"

namespace vantora::studio {

// The three outside names, kept together.
inline constexpr const char* VIDEO_SITE_WEB_HOST = "www.youtube.com";
inline constexpr const char* VIDEO_SITE_DOMAIN = "youtube.com";
inline constexpr const char* SIGN_IN_DOMAIN = "google.com";

inline constexpr const char* CHAT_LABEL = "chat";
inline constexpr const char* CHAT_TITLE = "Vantora \u2014 Live Chat";
inline constexpr const char* CHAT_RESOLVER_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 "
    "Safari/537.36";
inline constexpr int CHAT_RESOLVER_TIMEOUT_S = 10;
inline constexpr int CHAT_RESOLVER_MAX_REDIRECTS = 10;
// A live page is held whole; past this it is not one.
inline constexpr size_t CHAT_PAGE_MAX_BYTES = 64u << 20;

// Exactly 11 ASCII letters, digits, "-" or "_".
bool is_video_id(std::string_view text);
std::optional<std::string> chat_popout_url(std::string_view video_id);
// https on the web host, "/@handle/live" or "/(c|user|channel)/<name>/live".
bool is_channel_live_page(const net::Url& url);
// The id after the first canonical watch link of the page, when it is one.
std::optional<std::string> canonical_video_id(std::string_view page);
// about:, or https on the video site's or the sign-in provider's domain.
bool chat_navigation_allowed(const net::Url& url);
// Logs "refused a navigation to <host>" (target "chat") off the caller's thread.
void log_refused_navigation(std::string host);

// The live video's id, or nothing when the channel is not live. `http`
// carries the outside hook (outside_client_options). Redirects are followed
// only to https on the video site's domain, at most ten.
Result<std::optional<std::string>> chat_resolve_live(const net::HttpClientOptions& http, std::string_view live_url);

// The window navigation rule of the chat window.
using ChatNavigationRule = std::function<bool(const net::Url& url)>;

// Opens or re-targets the window on the pop-out chat of `video_id`; its web
// data lives in <app data>/chat-data.
Result<void> chat_open(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                       std::string_view video_id);
// The same on any address under any rule (tests of the window itself).
Result<void> open_chat_window(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                              const std::string& address, ChatNavigationRule rule = chat_navigation_allowed);
// Destroys the window at once; nothing when there is none.
void chat_close(framework::AppHandle& app);
bool chat_is_open(framework::AppHandle& app);

}  // namespace vantora::studio
