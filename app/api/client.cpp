/*
 * Sends requests to the service with the stored access token and deals with the two answers that
 * concern the sign-in itself. send_core sends once; a revoked session signs out, and a 401 leads
 * through CloudContext::join_refresh to a token refresh and one resend. Callers that meet a 401
 * together share a single refresh, and its outcome goes to those waiting. The refresh request
 * passes through send_core as well, with skip_refresh set so that it can't wait for itself.
 * Tokens, data key, notice and hook live in the CloudContext, which clients share unless given
 * their own.
 */
#include "app/api/client.h"

#include <chrono>

#include "app/api/base_url.h"
#include "app/base/lazy.h"
#include "app/records/json.h"
#include "app/shell/log.h"
#include "app/state/app_state.h"

namespace vantora::api {
namespace {

// A point on the client's monotonic clock, in milliseconds.
using Deadline = std::optional<int64_t>;

// Bounds of the shared client: a server that accepts and then says nothing
// gives up its caller after the stall limit.
net::HttpClientOptions shared_options() {
  // These limits belong to the connection and hold for every request of the shared client. A
  // request's own time limit is separate and comes from answer_within.
  net::HttpClientOptions o;
  o.connect_timeout = std::chrono::seconds(10);
  o.stall_limit = std::chrono::seconds(90);
  o.idle_close = std::chrono::seconds(30);
  return o;
}

// Changes ASCII letters only, whatever the locale: "post" becomes "POST". A name that is not a
// valid method token, an empty one included, is sent as GET.
std::string upper_method(std::string_view method) {
  std::string m(method);
  for (char& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return net::valid_method_token(m) ? m : "GET";
}

AppError network_error(const net::HttpFailure& f) { return AppError::network(f.message); }

Result<net::ClientResponse> send_once(const ApiClient& client, const ApiRequest& req,
                                      const std::optional<std::string>& token,
                                      Deadline deadline) {
  net::ClientRequest out =
      build_api_request(client, req.method, client.base_url + req.path, req.content_type, req.body, token);
  if (deadline) {
    const base::Clock& clock = *client.clock;
    // A deadline already passed, for instance during a refresh, fails here without sending
    // anything.
    if (clock.monotonic_ms() >= *deadline) return fail(AppError::network("timed out waiting for an answer"));
    // Holds the clock by reference, which is sound because `out` does not outlive this function
    // while the client does. The deadline is copied.
    out.head_overdue = [&clock, at = *deadline] { return clock.monotonic_ms() >= at; };
  }
  auto sent = client.http->send(out);
  if (!sent) return fail(network_error(sent.error()));
  return std::move(*sent);
}

void handle_revoked(const ApiClient& client, const net::ClientResponse& response) {
  std::optional<AccountNotice> notice;
  if (auto body = json_body(response)) notice = parse_account_notice(*body);
  if (notice) {
    write_diag_log("auth", "account " + notice->kind + " by Vantora (" + notice->reason + "); signing out", "warn");
    // Set before the hook runs, so the hook can already read why the account was signed out. The
    // log line above has to come first, as the notice is moved away here.
    client.ctx().notice.set(std::move(notice));
  } else {
    write_diag_log("auth", "server says this device's session is revoked; signing out", "warn");
  }
  // With a hook installed, signing out is left to it; the stored sign-in is cleared here only when
  // there is none.
  if (!client.ctx().call_session_revoked_hook()) client.ctx().sign_in.clear_auth_data();
}

CloudContext::RefreshOutcome run_refresh(const ApiClient& client, Deadline deadline) {
  using Outcome = CloudContext::RefreshOutcome;
  auto refresh_token = client.ctx().sign_in.auth_refresh_token();
  if (!refresh_token) return Outcome::NoRefreshToken;
  ApiRequest req;
  req.method = "POST";
  req.path = REFRESH_PATH;
  req.body = records::write_json(records::Json{{"refreshToken", *refresh_token}});
  // Without this a 401 to the refresh itself would enter join_refresh again, find refreshing_ set
  // by this very thread and wait for a round that could never end.
  req.skip_refresh = true;
  // The refresh gets what is left of the caller's time. With a deadline of 5000 and the clock at
  // 4200 that is 800 ms; at 5300 the difference is -300 and 1 ms is used, so the limit is never
  // zero or negative.
  if (deadline) req.answer_within = std::chrono::milliseconds(std::max<int64_t>(1, *deadline - client.clock->monotonic_ms()));
  auto answer = send_core(client, req);
  if (!answer) return Outcome::Unreachable;
  // Only a clear refusal drops the stored sign-in. A lost connection, another status or an
  // unreadable body counts as Unreachable and keeps the tokens, so a later call can try again.
  if (answer->status == 401 || answer->status == 403) {
    client.ctx().sign_in.clear_auth_data();
    return Outcome::Refused;
  }
  if (answer->status < 200 || answer->status > 299) return Outcome::Unreachable;
  auto body = json_body(*answer);
  if (!body || !body->is_object()) return Outcome::Unreachable;
  auto access = body->find("accessToken");
  auto refresh = body->find("refreshToken");
  if (access == body->end() || refresh == body->end() || !access->is_string() || !refresh->is_string())
    return Outcome::Unreachable;
  // Both tokens are checked before either is saved, so half an answer never replaces a working
  // pair.
  client.ctx().sign_in.save_sign_in_tokens(access->get<std::string>(), refresh->get<std::string>());
  return Outcome::Refreshed;
}

}  // namespace

void CloudContext::set_session_revoked_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> l(hook_m_);
  // The first hook stays; later calls change nothing. An empty function doesn't count, so a real
  // one can still follow it.
  if (!hook_) hook_ = std::move(hook);
}

bool CloudContext::call_session_revoked_hook() {
  std::function<void()> hook;
  {
    // Copied under the lock and called outside it, so the hook may itself use
    // set_session_revoked_hook without deadlock.
    std::lock_guard<std::mutex> l(hook_m_);
    hook = hook_;
  }
  if (!hook) return false;
  hook();
  return true;
}

// Lets one caller run the refresh while the others wait for its outcome. token_used is the token
// the caller's failed request carried; comparing it with the stored one tells a stale 401 from one
// that needs a refresh.
CloudContext::RefreshOutcome CloudContext::join_refresh(const std::optional<std::string>& token_used,
                                                        const std::function<RefreshOutcome()>& refresh) {
  std::unique_lock<std::mutex> l(refresh_m_);
  if (refreshing_) {
    const uint64_t round = refresh_round_;
    // Waits for the round number to change and not for refreshing_ to fall, since another refresh
    // could start before this thread wakes. A caller that joins in round 4 goes on once the number
    // is no longer 4.
    refresh_cv_.wait(l, [&] { return refresh_round_ != round; });
    return last_outcome_;
  }
  // A refresh that ended after this caller's request went out already gave
  // it a new token: resend with that one.
  if (auto now = sign_in.auth_access_token(); now && now != token_used) return RefreshOutcome::Refreshed;
  refreshing_ = true;
  ++refreshes_;
  // The refresh goes over the network and Finish locks the same mutex, so it must not be held from
  // here on.
  l.unlock();
  RefreshOutcome out = RefreshOutcome::Unreachable;
  // Ends the round in a destructor, so waiters are released even if refresh throws; they then get
  // the Unreachable set above. It must be declared after `out`, which it reads while being
  // destroyed.
  struct Finish {
    CloudContext& c;
    RefreshOutcome& out;
    ~Finish() {
      std::lock_guard<std::mutex> g(c.refresh_m_);
      c.refreshing_ = false;
      c.last_outcome_ = out;
      ++c.refresh_round_;
      c.refresh_cv_.notify_all();
    }
  } finish{*this, out};
  out = refresh();
  return out;
}

uint64_t CloudContext::refreshes_sent() const {
  std::lock_guard<std::mutex> l(refresh_m_);
  return refreshes_;
}

CloudContext& process_cloud_context() { return *process_cloud_context_ptr(); }

std::shared_ptr<CloudContext> process_cloud_context_ptr() {
  static const std::shared_ptr<CloudContext> ctx = std::make_shared<CloudContext>();
  return ctx;
}

std::shared_ptr<const net::HttpClient> shared_http_client() {
  static const std::shared_ptr<const net::HttpClient> client = std::make_shared<net::HttpClient>(shared_options());
  return client;
}

ApiClient api_client_for(std::string base_url, std::shared_ptr<CloudContext> context,
                         std::shared_ptr<const net::HttpClient> http) {
  // A null client or context is replaced by the process-wide one, so passing neither gives a
  // client that shares connections and sign-in with the rest of the program.
  return ApiClient{std::move(base_url), http ? std::move(http) : shared_http_client(),
                   context ? std::move(context) : process_cloud_context_ptr()};
}

ApiClient api_client_from_state(state::AppState& state) {
  std::optional<std::filesystem::path> dir;
  // The path is copied while the lock is held, and the lock is released before the address is
  // worked out. If it can't be taken, the address is resolved without a directory.
  if (auto guard = state.data_dir.lock()) dir = **guard;
  return api_client_for(resolve_api_base_url(dir));
}

net::ClientRequest build_api_request(const ApiClient&, std::string_view method, std::string url,
                                     std::string_view content_type, const std::optional<std::string>& body,
                                     const std::optional<std::string>& access_token) {
  net::ClientRequest r;
  r.method = upper_method(method);
  r.url = std::move(url);
  r.headers.push_back({"Content-Type", std::string(content_type)});
  // Without a stored token the header is left out, not sent with an empty value.
  if (access_token) r.headers.push_back({"Authorization", "Bearer " + *access_token});
  r.body = body;
  return r;
}

bool is_session_revoked(const net::ClientResponse& response) {
  if (response.status != 403) return false;
  auto v = response.header(SESSION_HEADER);
  // The value must be exactly "revoked" in any letter case: "Revoked" passes, while "revoked "
  // with a trailing space has eight characters and fails. Other statuses than 403 never count,
  // whatever the header says.
  if (!v || v->size() != 7) return false;
  static constexpr std::string_view WORD = "revoked";
  for (size_t i = 0; i < 7; ++i) {
    unsigned char c = static_cast<unsigned char>((*v)[i]);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(WORD[i])) return false;
  }
  return true;
}

Result<net::ClientResponse> send_core(const ApiClient& client, const ApiRequest& request) {
  Deadline deadline;
  // Fixed once, so the first try, a refresh run by this caller and the resend share one time
  // limit.
  if (request.answer_within) deadline = client.clock->monotonic_ms() + request.answer_within->count();
  CloudContext& ctx = client.ctx();
  // Kept so that join_refresh can see whether the stored token has changed since this request went
  // out.
  const auto token = ctx.sign_in.auth_access_token();
  auto answer = TRY(send_once(client, request, token, deadline));
  // Tested before the status, and also for requests with skip_refresh. The caller still receives
  // the 403 after the sign-out has been handled.
  if (is_session_revoked(answer)) {
    handle_revoked(client, answer);
    return answer;
  }
  if (answer.status != 401 || request.skip_refresh) return answer;

  using Outcome = CloudContext::RefreshOutcome;
  switch (ctx.join_refresh(token, [&] { return run_refresh(client, deadline); })) {
    case Outcome::NoRefreshToken:
    // The original 401 goes back to the caller, as no new token is to be had.
    case Outcome::Refused:
      return answer;
    // An error in place of the 401, so the caller can tell "couldn't refresh" from "not signed
    // in"; the tokens are still stored.
    case Outcome::Unreachable:
      return fail(AppError::msg(TOKEN_REFRESH_UNREACHABLE));
    case Outcome::Refreshed:
      break;
  }
  // The resent answer comes back as it is: no second refresh, no revocation test.
  return send_once(client, request, ctx.sign_in.auth_access_token(), deadline);
}

void set_session_revoked_hook(std::function<void()> hook) {
  process_cloud_context().set_session_revoked_hook(std::move(hook));
}

// Any JSON value may come back, a number or a list too, so callers test is_object before looking
// up a key.
std::optional<records::Json> json_body(const net::ClientResponse& response) {
  auto parsed = records::parse_json(response.body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<records::Json> parse_api_error(const net::ClientResponse& response, std::string_view context) {
  auto parsed = records::parse_json(response.body);
  if (response.status >= 200 && response.status <= 299) {
    if (!parsed) return fail(AppError::network("error decoding response body: " + parsed.error().text()));
    return std::move(*parsed);
  }
  // The service's own "error" text is preferred. Failing that, the context and status are given:
  // "profile" with 503 and an HTML body reads "profile (503)".
  if (parsed && parsed->is_object()) {
    auto e = parsed->find("error");
    if (e != parsed->end() && e->is_string()) return fail(AppError::msg(e->get<std::string>()));
  }
  return fail(AppError::msg(std::string(context) + " (" + std::to_string(response.status) + ")"));
}

ApiFailureClass classify_api_failure(uint16_t status, const std::optional<std::string>& code) {
  if (status >= 200 && status <= 299) return ApiFailureClass::Ok;
  // Comes before the code test, so a 503 that carries ACCOUNT_BLOCKED is still Busy.
  if (status == 429 || status >= 500) return ApiFailureClass::Busy;
  if (code && *code == "ACCOUNT_BLOCKED") return ApiFailureClass::AccountBlocked;
  return ApiFailureClass::Other;
}

AuthData load_auth_data() { return process_cloud_context().sign_in.load_auth_data(); }
std::optional<std::string> stored_sign_in_user_id() { return process_cloud_context().sign_in.stored_sign_in_user_id(); }
std::optional<DataKey> stored_data_key_for_user(std::string_view user_id) {
  return process_cloud_context().sign_in.stored_data_key_for_user(user_id);
}
void clear_auth_data() { process_cloud_context().sign_in.clear_auth_data(); }

std::optional<FetchedDataKey> fetch_account_data_key(const ApiClient& client) {
  ApiRequest req;
  req.path = "/api/v1/account/data-key";
  auto answer = send_core(client, req);
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  auto body = json_body(*answer);
  if (!body || !body->is_object()) return std::nullopt;
  auto key = body->find("key");
  if (key == body->end() || !key->is_string()) return std::nullopt;
  FetchedDataKey out{key->get<std::string>(), 1};
  // A whole non-negative number gives its low 32 bits; anything else is 1.
  auto version = body->find("version");
  // For example 4294967298 gives 2, while -1, 1.5 and "3" leave the 1 set above.
  if (version != body->end() && version->is_number_unsigned())
    out.version = static_cast<uint32_t>(version->get<uint64_t>() & 0xffffffffu);
  return out;
}

void ensure_account_data_key(const ApiClient& client, const std::string& user_id) {
  // A key already stored for this user saves the request. If fetching fails nothing is stored or
  // reported, and the next call tries again.
  if (client.ctx().sign_in.stored_data_key_for_user(user_id)) return;
  if (auto fetched = fetch_account_data_key(client))
    client.ctx().sign_in.save_data_key(user_id, fetched->key, fetched->version);
}

}  // namespace vantora::api
