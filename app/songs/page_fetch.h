#pragma once
// Reading one song from a web page whose address the operator pastes: the
// address is checked, a known redirect link is unwrapped, links that never
// carry readable lyrics are refused, and the page is fetched over HTTPS with
// tight limits, then handed to the page extractor.
//
// Every hop of the fetch is checked again: https only, and the host must
// resolve to public addresses only (no loopback, private or link-local
// address), and the connection goes to exactly the address that was
// checked. Addresses are logged as scheme, host and path only.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/error.h"
#include "app/songs/records.h"

namespace vantora::songs {

inline constexpr int PAGE_MAX_REDIRECTS = 10;

struct PageFetchOptions {
  std::chrono::milliseconds total_timeout{20'000};
  // Trust only this CA file (tests with their own CA); none: the system store.
  std::optional<std::string> ca_file;
  // Tests serve the page from loopback; nothing else is let through.
  bool allow_loopback = false;
};

Result<FetchedSong> song_import_from_url(std::string_view url, const PageFetchOptions& options = {});

bool is_web_address(std::string_view text);
std::optional<std::string> unwrap_redirect_link(std::string_view link);
std::vector<std::string_view> redirect_link_params(std::string_view host, std::string_view path);
std::optional<std::string> refuse_unreadable_link(std::string_view link);

// scheme://host/path of an address, for the log; a fixed text when it does
// not parse.
std::string loggable_address(std::string_view text);

// True for an address (IPv4 or IPv6 text) that a page fetch may connect to.
bool is_public_address(std::string_view ip, bool allow_loopback);

}  // namespace vantora::songs
