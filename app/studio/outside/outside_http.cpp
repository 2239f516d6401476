/*
 * Keeps one hook per application state for clients that reach outside hosts, and sends requests
 * whose redirects are followed in a loop here. The hook sits in a HookSlot held by the AppState;
 * set_outside_http writes it and outside_client_options reads it, both under the slot's mutex. For
 * each redirect, send_following resolves the Location with redirect_target and asks the caller's
 * predicate before it goes on.
 */
#include "app/studio/outside/outside_http.h"

#include <chrono>
#include <mutex>

#include "app/net/url.h"
#include "app/state/app_state.h"

namespace vantora::studio {

namespace {

struct HookSlot {
  std::mutex m;
  OutsideHttp hook;
};

bool is_redirect(uint16_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

}  // namespace

void set_outside_http(state::AppState& state, OutsideHttp hook) {
  auto& slot = state.part<HookSlot>();
  std::lock_guard l(slot.m);
  slot.hook = std::move(hook);
}

net::HttpClientOptions outside_client_options(state::AppState& state) {
  auto& slot = state.part<HookSlot>();
  std::lock_guard l(slot.m);
  net::HttpClientOptions o;
  o.ca_file = slot.hook.ca_file;
  o.resolve = slot.hook.resolve;
  return o;
}

std::optional<std::string> redirect_target(std::string_view base, std::string_view location) {
  if (location.empty()) return std::nullopt;
  if (auto absolute = net::parse_url(location)) return absolute->href();
  auto b = net::parse_url(base);
  if (!b || !b->host) return std::nullopt;
  std::string joined;
  if (location.starts_with("//")) {
    joined = b->scheme + ":" + std::string(location);
  } else if (location.starts_with("/")) {
    joined = b->scheme + "://" + b->host_and_port() + std::string(location);
  } else {
    // Keeps the base path up to its last slash: "/a/b" with "c" gives "/a/" and then "/a/c". A
    // Location that starts with "?" keeps "/a/b" whole.
    std::string dir = b->path.substr(0, b->path.rfind('/') + 1);
    if (location.starts_with("?")) dir = b->path;
    joined = b->scheme + "://" + b->host_and_port() + dir + std::string(location);
  }
  auto u = net::parse_url(joined);
  if (!u) return std::nullopt;
  return u->href();
}

std::expected<net::ClientResponse, net::HttpFailure> send_following(
    const net::HttpClient& client, net::ClientRequest request, int max_redirects,
    const std::function<bool(std::string_view url)>& allowed) {
  // A sink hears the head of every answer; a redirect's body is not taken.
  auto sink = std::move(request.body_sink);
  if (sink) {
    request.body_sink = [&](std::string_view piece, const net::ClientResponse& head) {
      return (is_redirect(head.status) && head.header("Location")) || sink(piece, head);
    };
  }
  const auto start = std::chrono::steady_clock::now();
  const auto total = request.timeout;
  for (int followed = 0;; ++followed) {
    // The time-out is one budget for the chain: with 10 s in total and 4 s spent, the next request
    // gets 6 s.
    if (total) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (spent >= *total) return std::unexpected(net::HttpFailure{net::HttpFailureKind::Timeout, "timed out"});
      request.timeout = *total - spent;
    }
    auto r = client.send(request);
    if (!r) return r;
    // With max_redirects 2 at most three requests go out, and the third answer is returned even if
    // it is a redirect.
    if (!is_redirect(r->status) || followed >= max_redirects) return r;
    auto location = r->header("Location");
    if (!location) return r;
    // request.url is the address asked last, so a relative Location on a later hop is resolved
    // against that hop, not the first.
    auto next = redirect_target(request.url, *location);
    if (!next || !allowed(*next)) return r;
    request.url = *next;
    // 303 and, as browsers do, 301/302 after a POST turn into a GET.
    if (r->status == 303 || ((r->status == 301 || r->status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.reset();
    }
  }
}

}  // namespace vantora::studio
