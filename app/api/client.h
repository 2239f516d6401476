#pragma once
// The cloud API client. Every call to the service goes through send_core:
// the stored access token as bearer, one refresh on a 401 (joined when
// several calls meet a 401 at once), and the revoked-session handling of a
// 403 whose "x-vantora-session" header says "revoked".
//
// Calls block their thread (libcurl): run them on a worker or the blocking
// pool, never on the event loop.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/notice.h"
#include "app/api/sign_in.h"
#include "app/base/clock.h"
#include "app/net/http_client.h"
#include "app/records/json.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::api {

inline constexpr const char* REFRESH_PATH = "/api/v1/auth/refresh";
inline constexpr const char* SESSION_HEADER = "x-vantora-session";
inline constexpr const char* TOKEN_REFRESH_UNREACHABLE = "token refresh unreachable";

// The process-wide pieces every client shares: the stored sign-in, the kept
// account notice, the revocation hook and the refresh in flight. Tests make
// their own; the program uses process_cloud_context().
class CloudContext {
 public:
  explicit CloudContext(std::shared_ptr<platform::Keychain> keychain = nullptr) : sign_in(std::move(keychain)) {}

  SignInStore sign_in;
  NoticeSlot notice;

  // The first hook installed stays; later ones are dropped uncalled.
  void set_session_revoked_hook(std::function<void()> hook);
  // Calls the hook; false when none is installed.
  bool call_session_revoked_hook();

  // One refresh at a time: a caller that meets a 401 while another refresh
  // runs waits for its outcome instead of sending its own.
  enum class RefreshOutcome { Refreshed, NoRefreshToken, Refused, Unreachable };
  RefreshOutcome join_refresh(const std::optional<std::string>& token_used,
                              const std::function<RefreshOutcome()>& refresh);
  uint64_t refreshes_sent() const;

 private:
  std::mutex hook_m_;
  std::function<void()> hook_;

  mutable std::mutex refresh_m_;
  std::condition_variable refresh_cv_;
  bool refreshing_ = false;
  uint64_t refresh_round_ = 0;
  RefreshOutcome last_outcome_ = RefreshOutcome::Unreachable;
  uint64_t refreshes_ = 0;
};

CloudContext& process_cloud_context();
std::shared_ptr<CloudContext> process_cloud_context_ptr();

// The one HTTP client of the process (created on first use).
std::shared_ptr<const net::HttpClient> shared_http_client();

struct ApiClient {
  std::string base_url;  // as resolved; paths are appended as they are
  std::shared_ptr<const net::HttpClient> http;
  std::shared_ptr<CloudContext> context;
  // Measures the answer limits (ApiRequest::answer_within); tests move it.
  std::shared_ptr<const base::Clock> clock = base::system_clock();

  CloudContext& ctx() const { return *context; }
};

// The client for a command: the base address for the state's data folder
// (a poisoned or unset folder counts as none), the shared HTTP client and
// the process context.
ApiClient api_client_from_state(state::AppState& state);
ApiClient api_client_for(std::string base_url, std::shared_ptr<CloudContext> context = nullptr,
                         std::shared_ptr<const net::HttpClient> http = nullptr);

struct ApiRequest {
  std::string method = "GET";
  std::string path;  // begins with "/api/v1/" or is "/health"
  std::string content_type = "application/json";
  std::optional<std::string> body;
  bool skip_refresh = false;  // set only for the refresh itself
  // The exchange, a refresh and resend included, must produce an answer
  // (a head) within this time; the body may take longer.
  std::optional<std::chrono::milliseconds> answer_within;
};

// The request as it goes out: method upper-cased (GET when it is not a
// token), Content-Type always, Authorization only with a token.
net::ClientRequest build_api_request(const ApiClient& client, std::string_view method, std::string url,
                                     std::string_view content_type, const std::optional<std::string>& body,
                                     const std::optional<std::string>& access_token);

// The service's answer, whatever its status; a network AppError when no
// answer came, or "token refresh unreachable" when a needed refresh failed.
Result<net::ClientResponse> send_core(const ApiClient& client, const ApiRequest& request);

// Installs the process's revocation hook (the first one stays).
void set_session_revoked_hook(std::function<void()> hook);

// True for a 403 whose session header is exactly "revoked" (any case,
// visible ASCII only).
bool is_session_revoked(const net::ClientResponse& response);

// The body of a 2xx answer as JSON (a network error when it is not JSON);
// for another status the body's "error" text, or "<context> (<status>)".
Result<records::Json> parse_api_error(const net::ClientResponse& response, std::string_view context);

// The body as JSON, or none.
std::optional<records::Json> json_body(const net::ClientResponse& response);

enum class ApiFailureClass { Ok, Busy, AccountBlocked, Other };
ApiFailureClass classify_api_failure(uint16_t status, const std::optional<std::string>& code);

// The free functions of the stored sign-in, on the process context.
AuthData load_auth_data();
std::optional<std::string> stored_sign_in_user_id();
std::optional<DataKey> stored_data_key_for_user(std::string_view user_id);
void clear_auth_data();

// GET /api/v1/account/data-key: the key text (unchecked) and its version.
struct FetchedDataKey {
  std::string key;
  uint32_t version = 1;
};
std::optional<FetchedDataKey> fetch_account_data_key(const ApiClient& client);
// Fetches and stores the key unless a valid one is stored for `user_id`.
void ensure_account_data_key(const ApiClient& client, const std::string& user_id);

}  // namespace vantora::api
