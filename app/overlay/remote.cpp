/*
 * Runs the web remote: an HTTP server that gives phones a control page, the current state and a
 * way to post commands, all behind a token carried in the link. Starting finds or makes the token,
 * binds the port and puts the server in one process-wide slot; stopping empties it. State pushed
 * through remote_state_update is kept apart from the slot with a version number, on which long
 * polls wait. Posted commands pass checked_remote_command before they reach the environment's
 * callback. Where locks nest, the slot's is taken before the token's.
 */
#include "app/overlay/remote.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <thread>

#include "app/base/mutex.h"
#include "app/base/panic.h"
#include "app/net/tcp.h"
#include "app/overlay/bounded_file.h"
#include "app/overlay/query.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::overlay {

Result<std::optional<std::string>> MemoryTokenStore::load() {
  std::lock_guard l(m_);
  return value_;
}

// Once fail_saves has set a message, every save is refused with it and the stored value stays as
// it was; an empty message lets saves through again.
Result<void> MemoryTokenStore::save(const std::string& token) {
  std::lock_guard l(m_);
  if (!save_error_.empty()) return fail(AppError::msg(save_error_));
  value_ = token;
  return {};
}

// Sets the value directly, even while saves are made to fail, and can also clear it.
void MemoryTokenStore::put(std::optional<std::string> value) {
  std::lock_guard l(m_);
  value_ = std::move(value);
}

std::optional<std::string> MemoryTokenStore::value() const {
  std::lock_guard l(m_);
  return value_;
}

void MemoryTokenStore::fail_saves(std::string message) {
  std::lock_guard l(m_);
  save_error_ = std::move(message);
}

namespace {
constexpr uint64_t MAX_TOKEN_FILE_BYTES = 4096;

using SharedToken = base::Mutex<std::string>;

// The token is shared with the request handler, so remote_new_link can change it in place and the
// running server checks the new one from the next request on.
struct Running {
  std::shared_ptr<SharedToken> token;
  net::HttpServerHandle server;
  bool remembered = false;  // the token is in the keychain: the link outlives this run
};

struct RemoteState {
  std::string text = "{}";
  // Starts at 1, so a client that asks with v=0 gets the first state at once.
  uint64_t version = 1;
  uint64_t waiting = 0;  // long polls inside their wait
};

// The state lives for the whole process, whether or not the server runs.
struct StateBox {
  base::Mutex<RemoteState> state{"remote state"};
  // Used with the state's lock: a poll waits on it for a new version or for the server's stop.
  std::condition_variable changed;
};

StateBox& state_box() {
  static StateBox box;
  return box;
}

// Holds a value from a successful start until the stop. Its lock is held through a whole start or
// change of link, so those cannot overlap.
base::Mutex<std::optional<Running>>& remote_slot() {
  static base::Mutex<std::optional<Running>> slot{"remote server"};
  return slot;
}

base::Mutex<RemoteEnvironment>& environment() {
  static base::Mutex<RemoteEnvironment> env{"remote environment"};
  return env;
}

// Returns a copy, so the lock is not held while the callbacks in it run. The handler takes one for
// each request, so remote_configure changes the clock, poll time and command callback of a running
// server; the port and bind address are read only at a start.
RemoteEnvironment current_environment() { return *environment().lock_ignoring_poison(); }

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

std::string build_link(uint16_t port, SharedToken& token) {
  std::string host = net::local_network_ipv4();
  if (host.empty()) host = "127.0.0.1";
  std::string link = "http://" + host + ":" + std::to_string(port) + "/";
  auto g = token.lock_ignoring_poison();
  return link + "?t=" + *g;
}

Result<void> save_remote_token(const RemoteEnvironment& env, const std::string& token) {
  if (!env.tokens) return fail(AppError::msg("no keychain"));
  return env.tokens->save(token);
}

// Nothing when no cache folder is configured or it cannot be found; the search for an earlier
// token file is then skipped.
std::optional<std::filesystem::path> remote_token_path(const RemoteEnvironment& env) {
  if (!env.cache_dir) return std::nullopt;
  auto dir = env.cache_dir();
  if (!dir) return std::nullopt;
  return *dir / "remote-token";
}

struct FoundToken {
  std::string token;
  bool remembered = false;
};

// The keychain's token, else a valid one from the earlier token file (moved
// into the keychain), else a new one.
FoundToken find_or_make_token(const RemoteEnvironment& env) {
  // A failed load, an empty store and a token of the wrong form are treated alike: the search goes
  // on to the file.
  if (env.tokens) {
    auto stored = env.tokens->load();
    if (stored && *stored) {
      std::string t(trim_unicode(**stored));
      if (is_valid_remote_token(t)) return {t, true};
    }
  }
  if (auto path = remote_token_path(env)) {
    if (auto text = read_regular_file(*path, MAX_TOKEN_FILE_BYTES)) {
      std::string t(trim_unicode(*text));
      if (is_valid_remote_token(t)) {
        // The file is removed only after the save has succeeded, so the token is at no time in
        // neither place. A failure to remove it is ignored.
        if (save_remote_token(env, t)) {
          std::error_code ec;
          std::filesystem::remove(*path, ec);
          return {t, true};
        }
        return {t, false};  // still in its file until the keychain takes it
      }
    }
  }
  std::string fresh = new_remote_token();
  // Unsaved: this run uses it, the next start makes another.
  const bool saved = save_remote_token(env, fresh).has_value();
  return {fresh, saved};
}

// One matching "t" among several is enough. The comparison stands to the left of ||, so a match
// already found does not skip the later ones.
bool authorised(std::string_view target, const std::string& token) {
  bool ok = false;
  // Every "t" is compared, so the time taken says nothing about the token.
  for (auto [name, value] : query_params(target_query(target)))
    if (name == "t") ok = tokens_equal(value, token) || ok;
  return ok;
}

// Reads the version the client already has from the first "v" in the query; later ones are not
// looked at. One leading "+" is allowed, so "v=+3" gives 3. An empty value, any other character or
// a number beyond 64 bits gives nothing, and the poll is then answered at once.
std::optional<uint64_t> asked_version(std::string_view target) {
  for (auto [name, value] : query_params(target_query(target))) {
    if (name != "v") continue;
    std::string_view digits = value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      uint64_t d = static_cast<uint64_t>(c - '0');
      // Checked before multiplying, as unsigned overflow would wrap silently. With n =
      // 1844674407370955161, a last digit of 5 gives exactly UINT64_MAX and passes; with 6 the
      // bound drops to 1844674407370955160 and the number is refused.
      if (n > (UINT64_MAX - d) / 10) return std::nullopt;
      n = n * 10 + d;
    }
    return n;
  }
  return std::nullopt;
}

// Answers a long poll: it waits only while the client's version equals the current one. Because
// the test is for equality, a higher number kept from an earlier process is also answered at once.
// On a timeout or stop the unchanged state is sent again, and after several updates only the
// newest is.
net::HttpResponse answer_state(std::string_view target, const std::atomic<bool>& stop, const RemoteEnvironment& env) {
  auto asked = asked_version(target);
  const auto deadline = std::chrono::steady_clock::now() + env.long_poll;
  auto& box = state_box();
  std::string text;
  uint64_t version;
  {
    auto g = box.state.lock_ignoring_poison();
    // Raised and lowered under the lock, which only the wait gives up, so others see in the count
    // just the polls that are really waiting.
    ++g->waiting;
    // The conditions are tested again after each wake-up, since a wait may end without a
    // notification and a notification may come for another reason.
    while (asked && *asked == g->version && !stop.load() && std::chrono::steady_clock::now() < deadline)
      box.changed.wait_until(g.native(), deadline);
    --g->waiting;
    text = g->text;
    version = g->version;
  }
  int64_t now = env.clock ? env.clock->unix_ms() : base::system_clock()->unix_ms();
  if (now < 0) now = 0;
  std::string body = "{\"v\":" + std::to_string(version) + ",\"now\":" + std::to_string(now) + ",\"state\":";
  // The state is inserted as raw JSON, not as a quoted string; blank text would break the
  // document, so "{}" takes its place. A first answer looks like {"v":1,"now":5,"state":{}}.
  body += is_blank(text) ? std::string("{}") : text;
  body += "}";
  return net::http_response_new(200, "application/json", std::move(body));
}

// Any POST is answered "ok", also when its body is not JSON or its command is refused, so the
// answer does not tell the page whether anything was done.
net::HttpResponse answer_command(const net::HttpRequest& request, const RemoteEnvironment& env) {
  if (request.method != "POST") return net::http_response_text(405, "text/plain", "POST only");
  // The last argument turns parse exceptions off; bad JSON comes back as a discarded value, tested
  // next.
  auto posted = nlohmann::json::parse(request.body, nullptr, false);
  if (!posted.is_discarded() && env.emit_command) {
    if (auto command = checked_remote_command(posted)) {
      try {
        env.emit_command(*command);
      } catch (...) {
        // A failure to emit is not the phone's business.
      }
    }
  }
  return net::http_response_text(200, "text/plain", "ok");
}

// The styles are inline and nothing else is loaded, because a further request without a valid
// token would only get this page again.
const std::string& stale_link_html() {
  static const std::string page = R"VNPAGE(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<meta name="referrer" content="no-referrer"><title>Vantora Remote</title>
<style>body{margin:0;background:#0a0a0a;color:#f5f5f5;font:16px/1.5 system-ui,sans-serif;padding:28px 22px}
h1{font-size:21px;margin:0 0 12px}p{color:#b5b5b5;margin:0 0 12px}</style></head>
<body><h1>This link no longer works</h1>
<p>The web remote's link was changed on the computer, or it belongs to another computer.</p>
<p>On the computer running Vantora, press Remote and scan the code it shows.</p>
</body></html>
)VNPAGE";
  return page;
}

net::HttpResponse handle_remote_request(const net::HttpRequest& request, const std::atomic<bool>& stop,
                                        SharedToken& shared_token) {
  // Copied once for the request, so a long poll that began under the old token runs to its end
  // after the link is changed.
  const std::string token = *shared_token.lock_ignoring_poison();
  const RemoteEnvironment env = current_environment();
  net::HttpResponse answer;
  std::string_view target = request.target;
  if (!authorised(target, token)) {
    // A phone that opens an old link is told in words what happened and
    // what to do; the page's own requests get the short answer it reads.
    answer = target.starts_with("/api/") ? net::http_response_text(401, "text/plain", "unauthorized")
                                         : net::http_response_new(401, "text/html; charset=utf-8", stale_link_html());
  } else if (target.size() >= 10 && target.starts_with("/api/state")) {
    answer = answer_state(target, stop, env);
  } else if (target.size() >= 8 && target.starts_with("/api/cmd")) {
    answer = answer_command(request, env);
  } else {
    answer = net::http_response_new(200, "text/html; charset=utf-8", remote_page_html());
  }
  // Set after the branches so that refusals carry them too. The token is part of the page's
  // address: no-referrer keeps it out of the Referer header when the page leads elsewhere, and
  // no-store keeps answers out of caches.
  net::http_response_header(answer, "Cache-Control", "no-store");
  net::http_response_header(answer, "Referrer-Policy", "no-referrer");
  net::http_response_header(answer, "X-Content-Type-Options", "nosniff");
  return answer;
}

void wake_long_polls() {
  auto& box = state_box();
  // Notified under the lock so a poll between its stop check and its wait
  // cannot miss the wake-up.
  auto g = box.state.lock_ignoring_poison();
  box.changed.notify_all();
}

// ---- the page's commands ----

enum class Kind { Bool, Id, Index, Delta, Text };

struct KeySpec {
  const char* name;
  Kind kind;
};

struct ActionSpec {
  const char* action;
  std::vector<KeySpec> keys;
};

// The complete list of accepted actions, each with the keys it requires; there are no optional
// keys here. An action whose values need more than a check of their kind, as "timer" does, has its
// extra rules in checked_remote_command.
const std::vector<ActionSpec>& action_table() {
  static const std::vector<ActionSpec> table = {
      {"display-live", {{"on", Kind::Bool}}},
      {"display-clear", {}},
      {"display-black", {{"on", Kind::Bool}}},
      {"scripture-show", {{"itemId", Kind::Id}, {"index", Kind::Index}}},
      {"scripture-step", {{"itemId", Kind::Id}, {"delta", Kind::Delta}}},
      {"song-open", {{"setlistId", Kind::Id}}},
      {"song-slide", {{"index", Kind::Index}}},
      {"song-step", {{"delta", Kind::Delta}}},
      {"song-clear", {}},
      {"preview", {{"sceneId", Kind::Id}}},
      {"take", {}},
      {"transition", {{"kind", Kind::Text}}},
      {"overlay", {{"id", Kind::Id}}},
      {"record", {}},
      {"marker", {}},
      {"stream-stop", {}},
      {"mute", {{"sourceId", Kind::Id}, {"muted", Kind::Bool}}},
      {"timer", {{"id", Kind::Id}, {"op", Kind::Text}}},
  };
  return table;
}

constexpr size_t MAX_COMMAND_TEXT = 512;

// Checks type and range, not meaning: a text is only limited to 512 bytes, and whether an id
// exists is not looked at. A number written as 1.0 is parsed as floating point and does not count
// as an integer.
bool key_fits(const nlohmann::json& v, Kind kind) {
  switch (kind) {
    case Kind::Bool: return v.is_boolean();
    case Kind::Id:
      return (v.is_string() && !v.get_ref<const std::string&>().empty() &&
              v.get_ref<const std::string&>().size() <= MAX_COMMAND_TEXT) ||
             v.is_number_integer();
    case Kind::Index: return v.is_number_integer() && v.get<int64_t>() >= 0;
    case Kind::Delta: return v.is_number_integer() && (v.get<int64_t>() == 1 || v.get<int64_t>() == -1);
    case Kind::Text: return v.is_string() && v.get_ref<const std::string&>().size() <= MAX_COMMAND_TEXT;
  }
  return false;
}
}  // namespace

// Builds a new object from the table's keys instead of passing on the posted one, so unknown keys
// are dropped: {"action":"take","x":1} becomes {"action":"take"}. An unknown action, or a required
// key that is missing or unfit, refuses the whole command.
std::optional<nlohmann::json> checked_remote_command(const nlohmann::json& posted) {
  if (!posted.is_object()) return std::nullopt;
  auto action = posted.find("action");
  if (action == posted.end() || !action->is_string()) return std::nullopt;
  for (const auto& spec : action_table()) {
    if (*action != spec.action) continue;
    nlohmann::json out = {{"action", spec.action}};
    for (const auto& key : spec.keys) {
      auto it = posted.find(key.name);
      if (it == posted.end() || !key_fits(*it, key.kind)) return std::nullopt;
      out[key.name] = *it;
    }
    // The table can only say that "op" is a text, so the allowed words are checked here. "add"
    // also needs "minutes", which must be 1 or 5; with the other words a posted "minutes" is
    // dropped.
    if (spec.action == std::string_view("timer")) {
      const std::string& op = out["op"].get_ref<const std::string&>();
      if (op != "start" && op != "pause" && op != "reset" && op != "add") return std::nullopt;
      if (op == "add") {
        auto minutes = posted.find("minutes");
        if (minutes == posted.end() || !minutes->is_number_integer() ||
            (minutes->get<int64_t>() != 1 && minutes->get<int64_t>() != 5))
          return std::nullopt;
        out["minutes"] = *minutes;
      }
    }
    return out;
  }
  return std::nullopt;
}

// Accepts exactly 32 lowercase hex digits. The version and variant bits set by new_remote_token
// are not required, so a stored token without them stays valid.
bool is_valid_remote_token(std::string_view token) {
  if (token.size() != 32) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Makes a random version 4 UUID written without hyphens: 16 bytes become 32 hex digits, of which
// 122 bits are random. Without random bytes the process panics rather than use a token that could
// be guessed.
std::string new_remote_token() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) base::panic("no random bytes for the remote token");
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // variant
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// For equal lengths the time does not depend on where the texts differ. Two empty texts do not
// match, so an empty token would let nobody in.
bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void remote_configure(RemoteEnvironment env) { *environment().lock_ignoring_poison() = std::move(env); }

// Returns the link, and does so without a restart when the server already runs. The token is
// settled before the port is bound, so if binding fails a token that was saved is found again by
// the next start.
Result<std::string> start_remote_server() {
  auto slot = remote_slot().lock();
  if (!slot) return fail(from_poison(slot.error()));
  if (**slot) return build_link((**slot)->server.port, *(**slot)->token);
  const RemoteEnvironment env = current_environment();
  FoundToken found = find_or_make_token(env);
  // Shared by the handler and the slot's entry, so it lives as long as either of them does.
  auto token = std::make_shared<SharedToken>("remote token", std::move(found.token));
  net::HttpLimits limits{.max_body_bytes = 8192,
                         .max_head_bytes = 8192,
                         .max_connections = 64,
                         .max_per_address = 16,
                         .request_timeout = std::chrono::seconds(5)};
  auto handler = net::make_http_handler([token](const net::HttpRequest& request, const std::atomic<bool>& stop) {
    return handle_remote_request(request, stop, *token);
  });
  std::string last_error;
  // Up to five attempts with four pauses between them, for a port that may be released shortly.
  // The handler is passed without a move because a later attempt needs it again; only the last
  // error is reported.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(env.bind_retry_pause);
    auto server = net::mini_http_serve(env.port, limits, handler, {.bind_address = env.bind_address});
    if (!server) {
      last_error = server.error().message;
      continue;
    }
    write_diag_log("broadcast", "Web remote started", "info");
    std::string link = build_link(server->port, *token);
    **slot = Running{token, std::move(*server), found.remembered};
    return link;
  }
  return fail(AppError::msg("remote bind failed: " + last_error));
}

// The entry is taken out under the lock and stopped after the lock is released, so remote_url and
// the like do not wait for the server to end. A second call finds the slot empty and returns.
void remote_stop() {
  std::optional<Running> running;
  {
    auto slot = remote_slot().lock_ignoring_poison();
    running.swap(*slot);
  }
  if (!running) return;
  net::stop_http_server(std::move(running->server));
  // Must follow the stop: a poll that wakes while its stop flag is still unset goes back to
  // waiting until its deadline.
  wake_long_polls();
  write_diag_log("broadcast", "Web remote stopped", "info");
}

bool remote_link_remembered() {
  auto slot = remote_slot().lock_ignoring_poison();
  return *slot && (*slot)->remembered;
}

std::optional<std::string> remote_url() {
  auto slot = remote_slot().lock_ignoring_poison();
  if (!*slot) return std::nullopt;
  return build_link((*slot)->server.port, *(*slot)->token);
}

// Replaces the token of the running server, so earlier links stop working while the port stays the
// same.
Result<std::string> remote_new_link() {
  const RemoteEnvironment env = current_environment();
  // The slot's lock is held through the save: the remote cannot stop or
  // start in between, and a refused call leaves the stored token as it was.
  auto slot = remote_slot().lock_ignoring_poison();
  if (!*slot) return fail(AppError::msg("the web remote is off"));
  std::string fresh = new_remote_token();
  // Saved before it is put to use: if the save fails, the old link goes on working and still
  // matches what is stored.
  if (auto saved = save_remote_token(env, fresh); !saved)
    return fail(AppError::msg("could not save the new link: " + saved.error().message));
  *(*slot)->token->lock_ignoring_poison() = fresh;
  (*slot)->remembered = true;
  // The token's lock was released at the end of the assignment above, so build_link can take it
  // again here.
  return build_link((*slot)->server.port, *(*slot)->token);
}

// Text equal to the current one changes nothing and wakes nobody. Otherwise the version goes up by
// one: from version 1, a new text makes it 2, and polls waiting with v=1 are answered. The
// comparison is by bytes, so the same JSON with its keys in another order counts as new.
void remote_state_update(std::string state_json) {
  auto& box = state_box();
  auto g = box.state.lock_ignoring_poison();
  if (g->text == state_json) return;
  g->text = std::move(state_json);
  ++g->version;
  box.changed.notify_all();
}

// The three values are read under one lock, so the text and the version belong together.
RemoteStateView remote_state_snapshot() {
  auto g = state_box().state.lock_ignoring_poison();
  return {g->text, g->version, g->waiting};
}

// Gives 0 while the remote is off.
uint16_t remote_bound_port() {
  auto slot = remote_slot().lock_ignoring_poison();
  return *slot ? (*slot)->server.port : 0;
}

}  // namespace vantora::overlay
