#include "app/api/browser_sign_in.h"

#include <sys/random.h>

#include <chrono>
#include <mutex>

#include "app/net/tcp.h"
#include "app/shell/digest.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"
#include "platform/uri_launcher.h"

namespace vantora::api {
namespace {

using Steady = std::chrono::steady_clock;

constexpr size_t REQUEST_READ_BYTES = 4096;
constexpr size_t REFUSAL_LOG_CHARS = 200;
constexpr auto STATE_LIFETIME = std::chrono::minutes(10);

struct PendingState {
  std::string value;
  Steady::time_point issued;
};

std::mutex& states_mutex() {
  static std::mutex m;
  return m;
}
std::vector<PendingState>& states() {
  static std::vector<PendingState> s;
  return s;
}
void prune(std::vector<PendingState>& s) {
  const auto now = Steady::now();
  std::erase_if(s, [&](const PendingState& p) { return now - p.issued > STATE_LIFETIME; });
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_value(std::string_view v) {
  std::string plus(v);
  for (char& c : plus)
    if (c == '+') c = ' ';
  std::string out;
  for (size_t i = 0; i < plus.size(); ++i) {
    if (plus[i] == '%' && i + 2 < plus.size()) {
      int hi = hex_digit(plus[i + 1]), lo = hex_digit(plus[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus[i];
  }
  return utf8_lossy(out);
}

// The service's refusal as it may go into the log: no control characters, bounded.
std::string loggable(std::string_view text) {
  std::string clean;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = utf8_next(text, i);
    if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029) continue;
    clean.append(text.substr(start, i - start));
  }
  return truncate_chars(clean, REFUSAL_LOG_CHARS);
}

std::string random_state() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return hex_lower(bytes, sizeof bytes);
}

constexpr const char* NOT_FOUND_ANSWER = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The query of an accepted callback carrying this sign-in's state, or none.
std::optional<std::string> accepted_query(std::string_view request, std::string_view expected_state) {
  std::string text = utf8_lossy(request);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The second word is the target.
  size_t a = line.find_first_not_of(" \t");
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = line.find_first_of(" \t", a);
  if (b == std::string_view::npos) return std::nullopt;
  size_t c = line.find_first_not_of(" \t", b);
  if (c == std::string_view::npos) return std::nullopt;
  std::string_view target = line.substr(c, line.find_first_of(" \t", c) - c);
  if (target.size() < 9 || !target.starts_with("/callback")) return std::nullopt;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string query(target.substr(q + 1));
  auto pairs = parse_callback_query("?" + query);
  if (!pairs) return std::nullopt;
  // The service may echo the state or leave it out; one that is there must
  // be this sign-in's. Without it, only a callback that finishes the sign-in
  // (tokens, or the service's refusal) ends the wait.
  if (auto state = query_value(*pairs, "state")) {
    if (!same_secret(*state, expected_state)) return std::nullopt;
    return query;
  }
  const bool tokens = query_value(*pairs, "token") && query_value(*pairs, "refresh");
  if (!tokens && !query_value(*pairs, "error")) return std::nullopt;
  return query;
}

// Whether the request asks for the callback path at all (whatever its query).
bool is_callback_request(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  size_t a = line.find(' ');
  return a != std::string_view::npos && line.substr(a + 1).starts_with("/callback");
}

std::string page_answer(bool signed_in) {
  const std::string page = callback_page(signed_in);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// The browser's request that carried this sign-in's callback, kept open: the
// page it gets says how the sign-in ended, so it is answered only then.
struct CallbackVisit {
  std::string query;
  net::TcpStream browser;
};

std::optional<CallbackVisit> serve_sign_in_callback(net::TcpListener& listener, std::string_view expected_state,
                                                    Steady::time_point deadline,
                                                    std::chrono::milliseconds read_deadline) {
  while (Steady::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    listener.wait_readable(std::min(left, std::chrono::milliseconds(250)));
    auto accepted = listener.accept();
    if (!accepted) continue;
    net::TcpStream& s = accepted->stream;
    s.set_blocking(true);
    s.set_read_timeout(read_deadline);
    s.set_write_timeout(read_deadline);
    std::string buf(REQUEST_READ_BYTES, '\0');
    auto r = s.read_some(buf.data(), buf.size());
    buf.resize(r.status == net::ReadStatus::Data ? r.bytes : 0);
    if (auto query = accepted_query(buf, expected_state)) return CallbackVisit{std::move(*query), std::move(s)};
    // A callback refused here (another sign-in's, or none) is told so; the
    // wait for this sign-in's own goes on.
    s.write_all(is_callback_request(buf) ? page_answer(false) : std::string(NOT_FOUND_ANSWER));
    s.shutdown_write();
  }
  return std::nullopt;
}

// What every successful sign-in does next: the account refreshed, a held
// revocation dropped (the new session is not the revoked one), the preload,
// and the change announced.
void after_sign_in(state::AppState& state, const ApiClient& client) {
  AccountState refreshed = refresh_account_state(state, client);
  if (refreshed.logged_in) {
    state.revocation_pending.exchange(false);
    const AccountPorts p = account_ports(state);
    if (p.preload_local_model) p.preload_local_model();
  }
  emit_auth_state_changed(state, refreshed);
}

}  // namespace

using records::field;
VANTORA_RECORD(SignInResult) {
  static const records::RecordDesc<SignInResult> d("SignInResult", {
      field<&SignInResult::success>("success"),
      field<&SignInResult::user>("user").omit_if_unset(),
      field<&SignInResult::error>("error").omit_if_unset(),
  });
  return d;
}

std::optional<QueryPairs> parse_callback_query(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('?'));
  QueryPairs out;
  while (true) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos) out.emplace_back(std::string(piece.substr(0, eq)), decode_value(piece.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::optional<std::string> query_value(const QueryPairs& q, std::string_view key) {
  for (const auto& [k, v] : q)
    if (k == key) return v;
  return std::nullopt;
}

std::string callback_page(bool signed_in) {
  std::string p =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vantora</title></head>"
      "<body style=\"font-family:system-ui,-apple-system,sans-serif;background:#0a0a0a;color:#fff;display:flex;"
      "align-items:center;justify-content:center;height:100vh;margin:0\"><div style=\"text-align:center\">";
  if (signed_in) p += "<div style=\"font-size:42px;margin-bottom:12px\">\u2713</div>";
  p += signed_in ? "<h2 style=\"margin:0 0 8px\">Signed in to Vantora</h2>"
                   "<p style=\"color:#888;margin:0\">You can close this tab and return to the app.</p>"
                 : "<h2 style=\"margin:0 0 8px\">Not signed in</h2>"
                   "<p style=\"color:#888;margin:0\">Return to Vantora to see why.</p>";
  p += "</div></body></html>";
  return p;
}

std::string issue_sign_in_state() {
  std::string s = random_state();
  std::lock_guard<std::mutex> l(states_mutex());
  prune(states());
  states().push_back({s, Steady::now()});
  return s;
}

bool consume_sign_in_state(std::string_view state) {
  std::lock_guard<std::mutex> l(states_mutex());
  auto& s = states();
  prune(s);
  // Every pending state is compared, so the time taken says nothing of which matched.
  size_t found = s.size();
  for (size_t i = 0; i < s.size(); ++i)
    if (same_secret(s[i].value, state)) found = i;
  if (found == s.size()) return false;
  s.erase(s.begin() + static_cast<std::ptrdiff_t>(found));
  return true;
}

bool sign_in_state_pending(std::string_view state) {
  std::lock_guard<std::mutex> l(states_mutex());
  prune(states());
  bool found = false;
  for (const auto& p : states()) found = same_secret(p.value, state) || found;
  return found;
}

SignInResult complete_sign_in(std::string_view callback_url, const ApiClient& client) {
  auto query = parse_callback_query(callback_url);
  if (!query) return {};
  // A state that is there must be one issued here and not yet used; the
  // service described for this program calls back without one, and that is
  // taken (the account signed in is then shown to the user at once).
  if (auto state = query_value(*query, "state"); state && !consume_sign_in_state(*state)) {
    write_diag_log("auth", "sign-in callback with a state not issued here; ignored", "warn");
    return {};
  }
  auto token = query_value(*query, "token");
  auto refresh = query_value(*query, "refresh");
  if (token && refresh) {
    if (token->empty() || refresh->empty()) {
      write_diag_log("auth", "sign-in callback carried an empty token; not signed in", "warn");
      return {};
    }
    CloudContext& ctx = client.ctx();
    ctx.sign_in.save_sign_in_tokens(*token, *refresh);
    auto outcome = fetch_account_profile(client);
    if (auto* loaded = std::get_if<ProfileLoaded>(&outcome)) {
      if (loaded->profile.id.empty()) {
        // Without a user id the data home and the data key have no owner.
        write_diag_log("auth", "signed in, but the account has no user id; not signed in", "warn");
        ctx.sign_in.clear_auth_data();
        return {};
      }
      if (!loaded->profile.church && !loaded->profile.onboarded)
        write_diag_log("auth", "signed in to an account with no church yet", "info");
      ctx.sign_in.save_sign_in_user_id(loaded->profile.id);
      return {true, std::move(loaded->profile), std::nullopt};
    }
    if (std::holds_alternative<ProfileRefused>(outcome))
      write_diag_log("auth", "signed in, but the account was refused (401/403)", "warn");
    else
      write_diag_log("auth", "signed in, but the account could not be read (network or server error)", "warn");
    return {true, std::nullopt, std::nullopt};
  }
  if (auto error = query_value(*query, "error")) {
    write_diag_log("auth", "sign-in refused by the server (" + loggable(*error) + ")", "warn");
    return {false, std::nullopt, *error};
  }
  return {};
}

Result<SignInResult> sign_in_with_google(state::AppState& state, const std::function<ApiClient()>& make_client,
                                         const BrowserSignInOptions& options) {
  auto listener = net::TcpListener::bind("127.0.0.1", 0);
  if (!listener) return fail(AppError::io("could not start loopback listener: " + listener.error().message));
  if (listener->port() == 0) return fail(AppError::io("the listener has no port"));
  listener->set_nonblocking();
  const uint16_t port = listener->port();
  const std::string sign_in_state = issue_sign_in_state();
  const std::string address = make_client().base_url + SIGN_IN_PAGE_PATH + "?source=loopback&port=" +
                              std::to_string(port) + "&state=" + sign_in_state;
  auto open = options.open_browser ? options.open_browser : [](const std::string& url) {
    return platform::gio_uri_launcher()->open_uri(url);
  };
  if (auto opened = open(address); !opened) {
    consume_sign_in_state(sign_in_state);
    return fail(AppError::msg("could not open browser: " + opened.error()));
  }
  auto visit = serve_sign_in_callback(*listener, sign_in_state, Steady::now() + options.wait, options.read_deadline);
  listener->close();
  if (!visit) {
    consume_sign_in_state(sign_in_state);
    return SignInResult{};
  }
  ApiClient client = make_client();
  SignInResult result =
      complete_sign_in("http://127.0.0.1:" + std::to_string(port) + "/callback?" + visit->query, client);
  visit->browser.write_all(page_answer(result.success));
  visit->browser.shutdown_write();
  consume_sign_in_state(sign_in_state);  // single-use, echoed or not
  if (result.success) after_sign_in(state, client);
  return result;
}

SignInResult complete_oauth_callback(state::AppState& state, const ApiClient& client, std::string_view callback_url) {
  SignInResult result = complete_sign_in(callback_url, client);
  if (!result.success) return result;
  after_sign_in(state, client);
  if (current_account_state(state).logged_in) client.ctx().notice.set(std::nullopt);
  return result;
}

}  // namespace vantora::api
