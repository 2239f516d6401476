/*
 * Serves media files over HTTP under random tokens. address_for checks a path, starts the server
 * on first use and records a token for the file; answer_request turns that token back into the
 * file for each request. Both work on one Shared block, which MediaHttp owns and the server's
 * handler reaches through a weak pointer. Its two mutexes are taken one after the other, not
 * nested. stop empties both, so an address given out before it answers 404 afterwards, even once a
 * new server runs.
 */
#include "app/media/media_http.h"

#include <map>

#include "app/base/mutex.h"
#include "framework/app.h"
#include "framework/assets.h"

namespace vantora::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* REFUSAL_TYPE = "text/plain; charset=utf-8";

// The body stays empty. The headers matter for a range that cannot be met, whose Content-Range
// goes out with the 416.
net::HttpResponse refusal(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  net::HttpResponse r = net::http_response_new(static_cast<uint16_t>(status), REFUSAL_TYPE, "");
  r.headers = std::move(headers);
  return r;
}

// The scope check is kept beside the path so that a later request can be judged without the caller
// of address_for.
struct Entry {
  fs::path canonical;
  AssetScopeCheck scope;
};

// The two maps mirror each other and are changed together under one lock.
struct Tokens {
  std::map<std::string, Entry, std::less<>> by_token;
  std::map<std::string, std::string, std::less<>> by_path;
};

// The token of a request target "/media/<token>[?query]", or nothing.
std::optional<std::string_view> token_of(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (!target.starts_with(MEDIA_HTTP_ROUTE)) return std::nullopt;
  target.remove_prefix(MEDIA_HTTP_ROUTE.size());
  // Two hex digits for each byte: 32 bytes make 64 characters. Just the length is tested here;
  // wrong characters simply miss in the map.
  if (target.size() != 2 * MEDIA_TOKEN_BYTES) return std::nullopt;
  return target;
}

}  // namespace

struct MediaHttp::Shared {
  explicit Shared(std::string page_origin) : origin(std::move(page_origin)) {}
  const std::string origin;
  // Mutable because requests lock it through a const Shared.
  mutable base::Mutex<Tokens> tokens{"media addresses"};
  // Exists to serialise the server's start and stop.
  base::Mutex<std::optional<net::HttpServerHandle>> server{"media server"};
};

namespace {

net::HttpResponse answer_request(const MediaHttp::Shared& shared, const net::HttpRequest& request) {
  if (request.method != "GET") return refusal(405);
  auto token = token_of(request.target);
  if (!token) return refusal(404);
  // Copied out so that the lock is not held during the file access below.
  std::optional<Entry> entry;
  {
    auto tokens = shared.tokens.lock();
    if (!tokens) return refusal(500);
    auto found = (*tokens)->by_token.find(*token);
    if (found != (*tokens)->by_token.end()) entry = found->second;
  }
  if (!entry) return refusal(404);
  // The file is judged again on each request: one swapped for a link since
  // its address was given out is not the file the address was given for.
  auto canonical = readable_media_file(entry->canonical, entry->scope);
  // The error is itself an HTTP status.
  if (!canonical) return refusal(canonical.error());
  if (*canonical != entry->canonical) return refusal(404);
  MediaFileAnswer a = media_file_answer(*canonical, net::http_header(request, "range"), shared.origin);
  if (a.status != 206) return refusal(a.status, std::move(a.headers));
  net::HttpResponse r = net::http_response_new(206, std::move(a.content_type), "");
  r.headers = std::move(a.headers);
  // Both ends of the range are inclusive, hence the + 1: 5000000-5000009 is 10 bytes.
  r.file = net::HttpFileBody{std::move(a.file), a.range.first, a.range.last - a.range.first + 1};
  return r;
}

}  // namespace

MediaHttp::MediaHttp(std::string page_origin) : shared_(std::make_shared<Shared>(std::move(page_origin))) {}

MediaHttp::~MediaHttp() { stop(); }

net::HttpResponse MediaHttp::answer(const net::HttpRequest& request) const { return answer_request(*shared_, request); }

std::optional<uint16_t> MediaHttp::port() const {
  auto server = shared_->server.lock();
  // The first test is for the lock, the second for the handle it guards.
  if (!server || !**server) return std::nullopt;
  return (**server)->port;
}

void MediaHttp::stop() {
  std::optional<net::HttpServerHandle> running;
  {
    auto server = shared_->server.lock_ignoring_poison();
    // Leaves nothing behind, so port() reports no server and the next address_for starts one. The
    // handle is stopped after the lock is released.
    running = std::exchange(*server, std::nullopt);
  }
  if (running) net::stop_http_server(std::move(*running));
  auto tokens = shared_->tokens.lock_ignoring_poison();
  *tokens = {};
}

Result<std::string> MediaHttp::address_for(const std::string& path, const AssetScopeCheck& scope) {
  auto canonical = readable_media_file(fs::path(path), scope);
  if (!canonical) {
    if (canonical.error() == 404) return fail(AppError::not_found("no media file at " + path));
    return fail(AppError::invalid_input("this page may not play " + path));
  }
  uint16_t port = 0;
  {
    // Held through the start, so two first callers cannot start two servers.
    auto server = shared_->server.lock();
    if (!server) return fail(AppError::msg(server.error().message));
    if (!**server) {
      net::HttpLimits limits;
      limits.max_body_bytes = 0;
      // Every request comes from this machine, the player's and the
      // output windows' alike.
      limits.max_connections = 64;
      limits.max_per_address = 64;
      // A strong pointer in the handler would keep alive the block that holds the server's own
      // handle. Requests after the block is gone get 503.
      std::weak_ptr<Shared> weak = shared_;
      auto handler = net::make_http_handler([weak](const net::HttpRequest& request, const std::atomic<bool>&) {
        auto shared = weak.lock();
        return shared ? answer_request(*shared, request) : refusal(503);
      });
      net::ServeOptions loopback_only;
      loopback_only.bind_address = "127.0.0.1";
      // Port 0 lets the system choose; the real port is read from the handle below.
      auto started = net::mini_http_serve(0, limits, handler, loopback_only);
      if (!started) return fail(AppError::network("the media server did not start: " + started.error().message));
      **server = std::move(*started);
    }
    port = (**server)->port;
  }
  std::string token;
  {
    auto tokens = shared_->tokens.lock();
    if (!tokens) return fail(AppError::msg(tokens.error().message));
    // The same canonical form that answer_request compares with. A known path keeps its token and
    // its first scope.
    const std::string key = canonical->string();
    auto known = (*tokens)->by_path.find(key);
    if (known != (*tokens)->by_path.end()) {
      token = known->second;
    } else {
      token = framework::random_hex(MEDIA_TOKEN_BYTES);
      (*tokens)->by_path.emplace(key, token);
      (*tokens)->by_token.emplace(token, Entry{*canonical, scope});
    }
  }
  return "http://127.0.0.1:" + std::to_string(port) + std::string(MEDIA_HTTP_ROUTE) + token;
}

MediaHttp& media_http() {
  // Never destroyed: connection threads may still answer while the process
  // ends; the exit stops it first.
  static MediaHttp* const server = new MediaHttp(std::string(framework::APP_ORIGIN));
  return *server;
}

void stop_media_http() { media_http().stop(); }

}  // namespace vantora::media
