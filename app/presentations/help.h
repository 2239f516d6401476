#pragma once
// The help window's page addresses and link rules: its own pages and the
// approved video players load in the window, the open web goes to the
// default browser, the video service's other hosts and advertising hosts are
// refused.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::presentations {

inline constexpr const char* DOCS_LABEL = "docs";
inline constexpr const char* DEFAULT_DOCS_PAGE = "getting-started";

enum class DocsLinkAction { Stay, OpenExternally, Refuse };

inline constexpr const char* PRIVACY_PLAYER_HOST = "www.youtube-nocookie.com";
inline constexpr const char* PRODUCT_WEB_HOST = "vantora.app";
inline constexpr const char* YOUTUBE_SHORT_HOST = "youtu.be";
inline constexpr std::array<const char*, 3> YOUTUBE_HOSTS = {"youtube.com", "m.youtube.com", "www.youtube.com"};
inline constexpr const char* GOOGLE_SUPPORT_HOST = "support.google.com";
inline constexpr const char* GOOGLE_ACCOUNTS_HOST = "accounts.google.com";
inline constexpr std::array<const char*, 12> DOCS_BLOCKED_DOMAINS = {
    "youtube-nocookie.com", "youtube.com",       "google.com",          "googlevideo.com",
    "ytimg.com",            "gstatic.com",       "doubleclick.net",     "googlesyndication.com",
    "googleadservices.com", "googleapis.com",    "2mdn.net",            "adtrafficquality.google",
};

// "index.html?page=<page>[#<fragment>]", or nothing when the text is not a
// help page ("" and "/" mean the default page).
std::optional<std::string> docs_page_path(std::string_view text);

// The general rule for any link of the help window.
DocsLinkAction classify_docs_link(std::string_view url);
// A navigation of the help window: the video rules, then the general rule.
DocsLinkAction classify_docs_navigation(std::string_view url);

// The pieces of an address the rules look at; host in lower case.
struct UrlParts {
  std::string scheme;
  bool has_authority = false;
  std::string host;
  std::optional<std::string> port;
  std::string path;
};
std::optional<UrlParts> split_url(std::string_view url);

// `address` (a help page address) resolved against the window's current
// address; nothing when the current one is not a usable base.
std::optional<std::string> resolve_docs_address(std::string_view current, std::string_view address);

}  // namespace vantora::presentations
