/*
 * Checks help page names, splits URLs and decides whether a link stays in the help window, opens
 * outside or is refused. Both classifiers work on the parts split_url returns, with scheme and
 * host in lower case so that plain comparison is enough. The navigation classifier applies its
 * host rules first and hands whatever they leave undecided to the link classifier. Text that can't
 * be split is refused unless the framework recognises it as the app's own.
 */
#include "app/presentations/help.h"

#include "app/shell/text.h"
#include "framework/app.h"

namespace vantora::presentations {

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
// No dot is allowed, so a ".." segment can't get through, and no upper case either.
bool page_segment_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
bool fragment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_web(const UrlParts& u) { return u.scheme == "http" || u.scheme == "https"; }

// Meant for https only: a missing port, an empty one as in "host:", and 443 count as the same.
bool default_port(const UrlParts& u) { return !u.port || u.port->empty() || *u.port == "443"; }

bool starts_with_any(std::string_view path, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes)
    if (path.starts_with(p)) return true;
  return false;
}

bool blocked_host(std::string_view host) {
  for (const char* d : DOCS_BLOCKED_DOMAINS) {
    std::string_view domain(d);
    if (host == domain) return true;
    // The character before the suffix must be a dot: for "example.com", "a.example.com" matches
    // and "notexample.com" does not. The size test comes first to keep the index in range.
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

// " /guide/start#top" becomes "index.html?page=guide/start#top". Blank text or bare slashes give
// the default page, while "a//b", "a/" and "#top" give nothing.
std::optional<std::string> docs_page_path(std::string_view text) {
  std::string_view t = trim_unicode(text);
  while (t.starts_with('/')) t.remove_prefix(1);
  std::string page(t.empty() ? std::string_view(DEFAULT_DOCS_PAGE) : t);
  std::optional<std::string> fragment;
  // Splits at the first '#'; a second one stays in the fragment and fails the character check
  // there.
  if (auto hash = page.find('#'); hash != std::string::npos) {
    fragment = page.substr(hash + 1);
    page.resize(hash);
    if (page.empty() || fragment->empty()) return std::nullopt;
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = page.find('/', start);
    const std::string_view seg = std::string_view(page).substr(start, slash == std::string::npos ? std::string::npos
                                                                                                 : slash - start);
    if (seg.empty()) return std::nullopt;
    for (char c : seg)
      if (!page_segment_char(c)) return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (fragment)
    for (char c : *fragment)
      if (!fragment_char(c)) return std::nullopt;
  std::string out = "index.html?page=" + page;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<UrlParts> split_url(std::string_view url) {
  UrlParts u;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool ok = alpha(c) || (i > 0 && (digit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  u.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // The path ends at the query or the fragment.
  auto cut_path = [](std::string_view s) { return s.substr(0, s.find_first_of("?#")); };
  if (rest.starts_with("//")) {
    u.has_authority = true;
    rest.remove_prefix(2);
    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 host holds colons itself, so only a colon after the ']' starts the port, as
    // in "[::1]:80".
    if (authority.starts_with('[')) {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') return std::nullopt;
        u.port = std::string(authority.substr(close + 2));
      }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      u.port = std::string(authority.substr(c + 1));
    }
    if (u.port)
      for (char c : *u.port)
        if (!digit(c)) return std::nullopt;
    u.host = lower(host);
    u.path = std::string(cut_path(rest));
    if (u.path.empty() && is_web(u)) u.path = "/";
  } else {
    // Without "//" there is no host: "mailto:a@b" has the path "a@b".
    u.path = std::string(cut_path(rest));
  }
  return u;
}

DocsLinkAction classify_docs_link(std::string_view url) {
  // The app's own pages are served under its own origin here.
  if (framework::is_app_url(url)) return DocsLinkAction::Stay;
  auto u = split_url(url);
  if (!u) return DocsLinkAction::Refuse;
  if (u->scheme == "about") return DocsLinkAction::Stay;
  // An address like "http:page" has no host and falls through to Refuse.
  if (is_web(*u) && !u->host.empty()) return DocsLinkAction::OpenExternally;
  if (u->scheme == "mailto") return DocsLinkAction::OpenExternally;
  return DocsLinkAction::Refuse;
}

DocsLinkAction classify_docs_navigation(std::string_view url) {
  auto u = split_url(url);
  // Embedded players stay only over https on the default port; otherwise the rules below decide.
  if (u && u->scheme == "https" && default_port(*u)) {
    if (u->host == PRIVACY_PLAYER_HOST && u->path.starts_with("/embed/")) return DocsLinkAction::Stay;
    if (u->host == PRODUCT_WEB_HOST && u->path.starts_with("/watch/")) return DocsLinkAction::Stay;
  }
  if (u && is_web(*u)) {
    if (u->host == YOUTUBE_SHORT_HOST) return DocsLinkAction::OpenExternally;
    for (const char* h : YOUTUBE_HOSTS) {
      if (u->host == h &&
          starts_with_any(u->path, {"/watch", "/@", "/channel/", "/playlist", "/shorts/", "/c/", "/user/"}))
        return DocsLinkAction::OpenExternally;
    }
    if (u->host == GOOGLE_SUPPORT_HOST) return DocsLinkAction::OpenExternally;
    if (u->host == GOOGLE_ACCOUNTS_HOST && starts_with_any(u->path, {"/ServiceLogin", "/AccountChooser", "/signin"}))
      return DocsLinkAction::OpenExternally;
    // Comes after the hosts named above, so a page already sent outside is not refused for
    // belonging to a blocked domain.
    if (blocked_host(u->host)) return DocsLinkAction::Refuse;
  }
  return classify_docs_link(url);
}

std::optional<std::string> resolve_docs_address(std::string_view current, std::string_view address) {
  auto u = split_url(current);
  if (!u || !u->has_authority) return std::nullopt;
  // The 3 skips "://", whose slashes would otherwise be taken for the end of the authority.
  const size_t authority_end = current.find_first_of("/?#", u->scheme.size() + 3);
  std::string base(current.substr(0, authority_end));
  std::string dir = u->path.substr(0, u->path.rfind('/') + 1);
  // Outside http and https an empty path stays empty, so the slash after the host is supplied
  // here.
  if (dir.empty()) dir = "/";
  return base + dir + std::string(address);
}

}  // namespace vantora::presentations
