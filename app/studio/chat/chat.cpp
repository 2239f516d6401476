/*
 * Finds the video a channel is streaming and shows its chat in one window labelled CHAT_LABEL. The
 * lookup half checks the link, collects the page through a size-capped sink and searches it for
 * the canonical watch link. The window half builds the pop-out address from an id, then re-targets
 * the window if it exists or creates it. The halves share no state: the id passes between them
 * through the caller, and the app handle is asked each time whether the window exists.
 */
#include "app/studio/chat/chat.h"

#include <chrono>

#include "app/base/ascii.h"
#include "app/base/runtime.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/studio/outside/outside_http.h"

namespace vantora::studio {

namespace {

bool exists(framework::AppHandle& app) { return app.window_info(CHAT_LABEL).has_value(); }

void op(framework::AppHandle& app, framework::WindowOp::Kind kind, std::string text = {}) {
  framework::WindowOp o;
  o.kind = kind;
  o.text = std::move(text);
  (void)app.window_op(CHAT_LABEL, o);
}

// Exact, case-sensitive match, so callers lower the host first. The dot test keeps whole labels:
// "notyoutube.com" ends with "youtube.com", but the character before it, at 14 - 11 - 1 = 2, is
// 't'.
bool on_domain(const std::string& host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// Empty pieces are kept, so "/@grace/live/" gives three segments, the last one empty. The views
// point into the text behind `path` and must not outlive it.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.starts_with("/")) return out;
  path.remove_prefix(1);
  for (;;) {
    const size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

// Only the host reaches the log, so paths and queries stay out of it; an address without one
// becomes "?".
std::string host_of(const std::string& address) {
  auto u = net::parse_url(address);
  return u && u->host && !u->host->empty() ? *u->host : "?";
}

}  // namespace

bool is_video_id(std::string_view text) {
  if (text.size() != 11) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> chat_popout_url(std::string_view video_id) {
  if (!is_video_id(video_id)) return std::nullopt;
  return std::string("https://") + VIDEO_SITE_WEB_HOST + "/live_chat?is_popout=1&dark_theme=1&v=" +
         std::string(video_id);
}

// The port is not looked at. An absent host compares unequal, so it is refused too.
bool is_channel_live_page(const net::Url& url) {
  if (url.scheme != "https" || url.host != VIDEO_SITE_WEB_HOST) return false;
  const auto s = segments(url.path);
  if (s.size() == 2) return s[0].size() > 1 && s[0][0] == '@' && s[1] == "live";
  if (s.size() == 3) return (s[0] == "c" || s[0] == "user" || s[0] == "channel") && !s[1].empty() && s[2] == "live";
  return false;
}

std::optional<std::string> canonical_video_id(std::string_view page) {
  const std::string marker = std::string("rel=\"canonical\" href=\"https://") + VIDEO_SITE_WEB_HOST + "/watch?v=";
  const size_t at = page.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = page.substr(at + marker.size());
  // Without a quote or "&" the whole rest is taken, and the length test in is_video_id decides.
  rest = rest.substr(0, rest.find_first_of("\"&"));
  if (!is_video_id(rest)) return std::nullopt;
  return std::string(rest);
}

bool chat_navigation_allowed(const net::Url& url) {
  // Comes first because such an address has no host and would fail the next test.
  if (url.scheme == "about") return true;
  if (url.scheme != "https" || !url.host || url.host->empty()) return false;
  const std::string h = base::ascii_lower(*url.host);
  return on_domain(h, VIDEO_SITE_DOMAIN) || on_domain(h, SIGN_IN_DOMAIN);
}

void log_refused_navigation(std::string host) {
  // The task owns the host, since it may run after the caller has returned.
  base::global_runtime().post(
      [host = std::move(host)] { write_diag_log("chat", "refused a navigation to " + host, "info"); });
}

Result<std::optional<std::string>> chat_resolve_live(const net::HttpClientOptions& http, std::string_view live_url) {
  auto url = net::parse_url(live_url);
  if (!url) return fail(AppError::invalid_input("That is not a channel link."));
  if (!is_channel_live_page(*url)) return fail(AppError::invalid_input("That is not a YouTube channel link."));
  net::HttpClient client(http);
  net::ClientRequest req;
  req.url = url->href();
  req.headers = {{"User-Agent", CHAT_RESOLVER_USER_AGENT}, {"Cookie", "SOCS=CAI; CONSENT=YES+1"},
                 {"Accept-Language", "en"}};
  req.timeout = std::chrono::seconds(CHAT_RESOLVER_TIMEOUT_S);
  // The sink hears only the final answer, so a failure once it has been
  // heard is one of reading, not of reaching.
  bool head_in = false, too_large = false;
  std::string page;
  req.body_sink = [&](std::string_view piece, const net::ClientResponse&) {
    // Set before the size test, so a first piece that is too large still counts as a failure of
    // reading.
    head_in = true;
    if (page.size() + piece.size() > CHAT_PAGE_MAX_BYTES) {
      too_large = true;
      return false;
    }
    page.append(piece);
    return true;
  };
  // Wider than is_channel_live_page: a redirect may lead to the bare domain or to another path. A
  // refused one comes back as the answer, with its 3xx status.
  auto on_site = [](std::string_view to) {
    auto u = net::parse_url(to);
    return u && u->scheme == "https" && u->host && on_domain(base::ascii_lower(*u->host), VIDEO_SITE_DOMAIN);
  };
  auto r = send_following(client, std::move(req), CHAT_RESOLVER_MAX_REDIRECTS, on_site);
  if (!r && !head_in) return fail(AppError::msg("could not reach YouTube: " + r.error().message));
  if (r && (r->status < 200 || r->status > 299))
    return fail(AppError::msg("YouTube answered " + std::to_string(r->status)));
  if (!r) {
    return fail(AppError::msg(std::string("could not read YouTube's answer: ") +
                              (too_large ? "the page is too large" : r.error().message)));
  }
  // A page without the link is a success holding nothing, which callers must tell apart from an
  // error. The id is a copy, so it outlives the temporary text.
  auto id = canonical_video_id(utf8_lossy(page));
  write_diag_log("chat", "channel live lookup: " + id.value_or("not live"), "info");
  return id;
}

Result<void> chat_open(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                       std::string_view video_id) {
  auto address = chat_popout_url(video_id);
  if (!address) return fail(AppError::invalid_input("That is not a YouTube video."));
  return open_chat_window(app, app_data, *address);
}

Result<void> open_chat_window(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                              const std::string& address, ChatNavigationRule rule) {
  // `app_data` and `rule` matter only at creation: an open window keeps the rule and data
  // directory it was made with.
  if (exists(app)) {
    op(app, framework::WindowOp::Navigate, address);
    op(app, framework::WindowOp::Show);
    op(app, framework::WindowOp::Focus);
    return {};
  }
  if (!app_data) return fail(app_data.error());
  auto page = std::make_shared<framework::OutsidePage>();
  page->data_dir = (*app_data / "chat-data").string();
  framework::WindowConfig c;
  c.label = CHAT_LABEL;
  c.title = CHAT_TITLE;
  c.url = address;
  c.width = 420;
  c.height = 720;
  c.min_width = 320;
  c.min_height = 400;
  c.background_color = "rgba(10,10,10,1)";
  c.outside = std::move(page);
  c.allow_navigation = [rule = std::move(rule)](const std::string& to) {
    auto u = net::parse_url(to);
    if (u && rule(*u)) return true;
    log_refused_navigation(host_of(to));
    return false;
  };
  auto made = app.create_window(c, [](framework::AppHandle& a, const framework::WindowEvent& e) {
    using K = framework::WindowEventKind;
    if (e.kind == K::PageLoadStarted) write_diag_log("chat", "Started: " + host_of(e.url), "info");
    if (e.kind == K::PageLoadFinished) write_diag_log("chat", "Finished: " + host_of(e.url), "info");
    // Fires for a window closed by the user as well as by chat_close.
    if (e.kind == K::Destroyed) a.emit("chat_closed", nullptr);
  });
  if (!made) return fail(AppError::msg(made.error().message));
  // The new window is already loading the address.
  op(app, framework::WindowOp::Focus);
  return {};
}

void chat_close(framework::AppHandle& app) {
  if (exists(app)) op(app, framework::WindowOp::Destroy);
}

bool chat_is_open(framework::AppHandle& app) { return exists(app); }

}  // namespace vantora::studio
