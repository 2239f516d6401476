#pragma once
// Sign-in through the system browser: a loopback listener, the service's
// sign-in page opened with the listener's port and a single-use `state`,
// and the completion from the callback's query (tokens stored, profile read).
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/account.h"
#include "app/api/profile.h"
#include "app/records/record.h"

namespace vantora::api {

inline constexpr const char* SIGN_IN_PAGE_PATH = "/api/v1/auth/google";

struct SignInResult {
  bool success = false;
  std::optional<UserProfile> user;   // left out when none was read
  std::optional<std::string> error;  // the callback's "error", as decoded
  bool operator==(const SignInResult&) const = default;
};
VANTORA_RECORD(SignInResult);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The query of a callback address ("+" as space, %XX decoded, values read
// as UTF-8 with invalid sequences replaced); none without a "?".
std::optional<QueryPairs> parse_callback_query(std::string_view url);
// The first value of `key`, or none.
std::optional<std::string> query_value(const QueryPairs& q, std::string_view key);

// The page the browser sees once the callback is in.
std::string callback_page(bool signed_in);

// The single-use states of the sign-ins under way (each lives ten minutes).
std::string issue_sign_in_state();
// True, once, for a state that was issued and not yet used (constant time).
bool consume_sign_in_state(std::string_view state);
bool sign_in_state_pending(std::string_view state);

// Completes a sign-in from a callback address: a state in it must be one
// issued here and unused (a callback without one is taken, as the service
// sends it); both tokens must be non-empty; the profile read after storing them
// must carry a user id. Never fails.
SignInResult complete_sign_in(std::string_view callback_url, const ApiClient& client);

struct BrowserSignInOptions {
  std::chrono::milliseconds wait{300'000};
  // A connection that sends nothing for this long is answered 404 and closed,
  // so an idle one never holds up the real callback.
  std::chrono::milliseconds read_deadline{2'000};
  // Opens the address in the user's browser; the system's handler when unset.
  std::function<std::expected<void, std::string>(const std::string& url)> open_browser;
};

// auth_login_google: io error "could not start loopback listener: …", or
// "could not open browser: …"; otherwise the SignInResult.
Result<SignInResult> sign_in_with_google(state::AppState& state, const std::function<ApiClient()>& make_client,
                                         const BrowserSignInOptions& options = {});
// auth_complete_oauth.
SignInResult complete_oauth_callback(state::AppState& state, const ApiClient& client, std::string_view callback_url);

}  // namespace vantora::api
