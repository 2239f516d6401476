#pragma once
// The HTTPS clients that reach outside hosts directly (stock media hosts,
// the video site's live pages), and redirects followed by hand under a rule
// of the caller's.
//
// Tests put their own CA and loopback addresses for the outside names here
// (set_outside_http); the program never does, so it always resolves through
// DNS and trusts the system's CA store.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/net/http_client.h"

namespace vantora::state {
class AppState;
}

namespace vantora::studio {

struct OutsideHttp {
  std::optional<std::string> ca_file;
  std::vector<net::HostAddress> resolve;
};

void set_outside_http(state::AppState& state, OutsideHttp hook);
// Fresh client options carrying the state's hook (none: the defaults).
net::HttpClientOptions outside_client_options(state::AppState& state);

// The absolute address a Location value names, relative to `base`; nothing
// when it names none.
std::optional<std::string> redirect_target(std::string_view base, std::string_view location);

// Sends `request` and follows redirects by hand: at most `max_redirects`,
// each only when `allowed` passes its target. A redirect that is not
// followed is the answer (its 3xx status), never a failure. The request's
// time-out bounds the whole chain; its body sink hears only the answer
// that is handed back.
std::expected<net::ClientResponse, net::HttpFailure> send_following(
    const net::HttpClient& client, net::ClientRequest request, int max_redirects,
    const std::function<bool(std::string_view url)>& allowed);

}  // namespace vantora::studio
