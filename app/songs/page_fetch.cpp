/*
 * Turns a pasted web link into a song. song_import_from_url unwraps a known redirect link, turns
 * away links whose pages cannot give words, and hands the rest to fetch_and_extract. That loop
 * takes one hop at a time: check_hop resolves the host and judges its addresses, then fetch_hop
 * connects to the address that was judged. During a transfer on_header and on_body fill one
 * Transfer and may stop curl early, and its flags tell a planned stop from a failure. Checking
 * must come before fetching on every hop, so curl is not left to follow redirects itself.
 */
#include "app/songs/page_fetch.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>

#include "app/net/curl_library.h"
#include "app/net/url.h"
#include "app/shell/build_info.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/songs/page_text.h"

namespace vantora::songs {

namespace {

constexpr const char* NOT_WEB_ADDRESS = "That is not a web address. Copy the page's link, which starts with https.";
constexpr const char* REDIRECT_REFUSAL =
    "That link goes through another site rather than to the page itself, and it does not say which page it goes "
    "to. Open the result the song is on, and paste that page's address.";
constexpr const char* SEARCH_REFUSAL =
    "A page of search results cannot be read. The words a search engine shows are drawn in afterwards by a "
    "script, so they are not in the page itself. Open the result the song is on, and paste that page's address.";
constexpr const char* PLAYER_REFUSAL =
    "A player page does not carry the song's words in the page. Open a page with the words on it, and paste that "
    "address.";
constexpr const char* NO_SONG =
    "No song could be read from that page. Some sites build their words with scripts that a reader cannot see; "
    "copy the words and use New instead.";
constexpr const char* PRODUCT_SITE = "https://vantora.app";

// Search engine A (its country domains and its dot-com sub-hosts), engine B,
// the outbound-link hosts of a social network and a discussion site.
constexpr std::string_view ENGINE_A_NAME = "google";
constexpr std::string_view ENGINE_A_COM = "google.com";
constexpr std::string_view ENGINE_B_HOST = "duckduckgo.com";
constexpr std::string_view SOCIAL_OUTBOUND = "l.facebook.com";
constexpr std::string_view DISCUSSION_OUTBOUND = "out.reddit.com";
// Hosts that serve nothing but searches, besides engine B and its sub-hosts.
constexpr std::array<std::string_view, 5> SEARCH_ONLY = {"search.yahoo.com", "search.brave.com", "startpage.com",
                                                         "search.aol.com", "ecosia.org"};
// General hosts whose /search and /webhp pages are searches.
constexpr std::string_view GENERAL_SEARCH_HOST = "bing.com";
// A prefix ending in its dot, so it covers the engine under any country ending.
constexpr std::string_view THIRD_ENGINE_PREFIX = "yandex.";
constexpr std::array<std::string_view, 11> PLAYER_HOSTS = {
    "youtube.com",  "m.youtube.com", "music.youtube.com", "youtu.be",   "open.spotify.com", "music.apple.com",
    "soundcloud.com", "deezer.com",  "tidal.com",         "music.amazon.com", "pandora.com"};

// substr shortens the count when `s` is the shorter one, so no length check is needed here.
// ends_with does need one, because its subtraction would wrap around.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view t) {
  return s.size() >= t.size() && s.substr(s.size() - t.size()) == t;
}

// A link cut up for the host tables. The parsed URL is kept as well, because unwrap_redirect_link
// still needs its query.
struct HostPath {
  std::string host;
  std::string path;
  net::Url url;
};

// The host rule: lower case (the parser does it), one leading "www." gone.
std::optional<HostPath> host_and_path(std::string_view link) {
  auto u = net::parse_url(trim_unicode(link));
  if (!u || !u->host || u->host->empty()) return std::nullopt;
  std::string host = *u->host;
  if (host.size() >= 4 && starts_with(host, "www.")) host.erase(0, 4);
  // Members in braces are initialised from left to right, so the path is copied before the URL it
  // comes from is moved.
  return HostPath{host, u->path, std::move(*u)};
}

bool is_engine_a(std::string_view host) {
  return starts_with(host, std::string(ENGINE_A_NAME) + ".") ||
         (host.size() >= 11 && ends_with(host, "." + std::string(ENGINE_A_COM)));
}

// Prefers the detail curl wrote into the error buffer and falls back to its general text for the
// code. Call it only once the curl library is known to have loaded, as fetch_hop does.
AppError failure_for_curl(const char* lead, CURLcode code, const char* detail) {
  std::string text = detail && *detail ? detail : net::curl_library()->easy_strerror(code);
  return AppError::msg(std::string(lead) + text);
}

// A failure before any address was checked or connected.
struct Hop {
  std::string href;
  std::string host;  // as curl must see it for the pinned address
  uint16_t port = 443;
  std::string address;
};

// Gives nullopt for families other than IPv4 and IPv6, and check_hop then passes over that entry.
std::optional<std::string> ip_text(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf)) return std::nullopt;
  } else if (sa->sa_family == AF_INET6) {
    if (!inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf))
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  return std::string(buf);
}

// Checks one hop's address and picks the address the connection must use.
Result<Hop> check_hop(std::string_view href, const PageFetchOptions& options) {
  auto u = net::parse_url(href);
  // Runs for redirect targets too, so a page cannot send the reader on to http or another scheme.
  if (!u || u->scheme != "https" || !u->host || u->host->empty())
    return fail(AppError::msg("could not reach that page: it sends the reader to an address that is not https"));
  Hop hop;
  hop.href = u->href();
  hop.port = u->effective_port().value_or(443);
  std::string host = *u->host;
  // An IPv6 host comes in brackets, which getaddrinfo does not accept: "[2001:db8::1]" becomes
  // "2001:db8::1".
  if (u->host_kind == net::HostKind::Ipv6) host = host.substr(1, host.size() - 2);
  hop.host = host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With no socket type set, getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || !found)
    return fail(AppError::msg(std::string("could not reach that page: ") + gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
  std::vector<std::string> addresses;
  for (addrinfo* a = found; a; a = a->ai_next)
    if (auto ip = ip_text(a->ai_addr)) addresses.push_back(*ip);
  if (addresses.empty()) return fail(AppError::msg("could not reach that page: the host has no address"));
  // One address that is not public refuses the whole hop, even though only the first is used. A
  // name that resolves to both a public and a private address is therefore never fetched.
  for (const auto& ip : addresses)
    if (!is_public_address(ip, options.allow_loopback))
      return fail(AppError::msg(
          "could not reach that page: it points to this computer or to a private network, which is not read"));
  hop.address = addresses.front();
  return hop;
}

// What the two curl callbacks learn about one hop. curl holds a pointer to it during the transfer,
// so it must stay in place until easy_perform returns.
struct Transfer {
  std::string body;
  bool cut = false;  // stopped at the page cap, which is no error
  bool headers_done = false;
  bool redirect = false;
  uint64_t dropped = 0;  // bytes of a redirect's body
  long status = 0;
  std::optional<std::string> content_type;
  std::optional<uint64_t> declared_length;
  bool refused_head = false;  // the head alone settles the answer
  // Borrowed from fetch_hop, which frees the handle on returning, so it is good only inside the
  // callbacks.
  CURL* curl = nullptr;
};

// Guards the Content-Type tests: a value with other bytes in it is treated as if no type had been
// sent, and the page is read.
bool printable_ascii(std::string_view v) {
  for (char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

// curl calls this once for each header line. Returning the line's size carries on; returning 0
// makes curl end the transfer with an error, which fetch_hop forgives when refused_head is set.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A status line starts a new head. One transfer can bring several, such as an interim 103 before
  // the final 200, and the fields of an earlier head must not be taken for those of the last.
  if (starts_with(line, "HTTP/")) {
    t->content_type.reset();
    t->declared_length.reset();
    return line.size();
  }
  // The blank line ends a head, so this is the first point where the status, type and length can
  // be judged together.
  if (line == "\r\n" || line == "\n") {
    net::curl_library()->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
    if (t->status >= 100 && t->status < 200) return line.size();
    t->headers_done = true;
    t->redirect = t->status >= 300 && t->status < 400;
    // A redirect's own body is read and dropped, so the client can name the
    // next address.
    if (t->redirect) return line.size();
    bool refused_type = t->content_type && printable_ascii(*t->content_type) &&
                        t->content_type->find("html") == std::string::npos &&
                        t->content_type->find("xml") == std::string::npos;
    bool too_large = t->declared_length && *t->declared_length > PAGE_MAX_BYTES;
    // Nothing of a body that will not be used is read.
    if (t->status < 200 || t->status > 299 || refused_type || too_large) {
      // Set before stopping, so that fetch_hop does not report the abort as a network failure.
      // fetch_and_extract then looks at the same fields again and picks the message.
      t->refused_head = true;
      return 0;
    }
    return line.size();
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name = base::ascii_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  // If a header is repeated within one head, its first value stands.
  if (name == "content-type" && !t->content_type) t->content_type = std::string(value);
  if (name == "content-length" && !t->declared_length) {
    uint64_t n = 0;
    bool ok = !value.empty();
    for (char c : value) {
      // Stops before the sum can overflow: n may be at most 1844674407370955160 when a digit is
      // added, and ten times that plus 9 still fits in 64 bits. A length that is malformed or too
      // long is ignored, leaving on_body's cap to limit the page.
      if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (ok) t->declared_length = n;
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // A redirect's body is counted but not stored. Past the cap the transfer is stopped without
  // setting `cut`, so it ends as an error and an endless redirect body cannot hold up the import.
  if (t->redirect) {
    t->dropped += n;
    return t->dropped > PAGE_MAX_BYTES ? 0 : n;
  }
  t->body.append(data, n);
  // The last chunk may run past the cap, so the body is trimmed back to exactly PAGE_MAX_BYTES.
  // `cut` marks the stop as intended, and the part already read is still searched for a song.
  if (t->body.size() >= PAGE_MAX_BYTES) {
    t->body.resize(PAGE_MAX_BYTES);
    t->cut = true;
    return 0;  // stop reading; the rest of the page is not wanted
  }
  return n;
}

struct HopAnswer {
  long status = 0;
  std::optional<std::string> location;
  Transfer transfer;
};

// Performs one request to the address in `hop` and reports a redirect without following it. A stop
// the callbacks planned counts as success here; the caller judges the status, type and length.
Result<HopAnswer> fetch_hop(const Hop& hop, const PageFetchOptions& options, std::chrono::milliseconds remaining) {
  const auto& lib = net::curl_library();
  if (!lib) return fail(AppError::msg("could not start the request: " + net::curl_missing_text(lib.error())));
  const net::CurlLibrary& cu = *lib;
  std::unique_ptr<CURL, net::CurlEasyFree> curl(cu.easy_init());
  if (!curl) return fail(AppError::msg("could not start the request: the HTTP client could not be made"));
  CURL* c = curl.get();
  HopAnswer answer;
  answer.transfer.curl = c;
  char error[CURL_ERROR_SIZE] = {};
  std::string pin = hop.host + ":" + std::to_string(hop.port) + ":" +
                    (hop.address.find(':') != std::string::npos ? "[" + hop.address + "]" : hop.address);
  std::unique_ptr<curl_slist, net::CurlSlistFree> resolve(cu.slist_append(nullptr, pin.c_str()));
  curl_slist* raw_headers = cu.slist_append(nullptr, "Accept: text/html,application/xhtml+xml");
  raw_headers = cu.slist_append(raw_headers, "Accept-Language: en");
  std::unique_ptr<curl_slist, net::CurlSlistFree> headers(raw_headers);
  const std::string agent = "Vantora/" + std::string(APP_VERSION) + " (+" + PRODUCT_SITE + "; song import)";
  // Several of these options uphold the address check. Redirects stay off so that each goes back
  // through check_hop, and NOPROXY "*" rules out a proxy, which would look the host up itself. The
  // timeout is at least 1 ms because curl takes 0 to mean no limit. curl does not copy the lists
  // or the error buffer, so they must live until easy_perform is done.
  bool set = cu.easy_setopt(c, CURLOPT_URL, hop.href.c_str()) == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_RESOLVE, resolve.get()) == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, remaining.count()))) ==
                 CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_HEADERDATA, &answer.transfer) == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
             cu.easy_setopt(c, CURLOPT_WRITEDATA, &answer.transfer) == CURLE_OK;
  if (set && options.ca_file) set = cu.easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK;
  if (!set) return fail(AppError::msg("could not start the request: the HTTP client refused an option"));
  CURLcode rc = cu.easy_perform(c);
  Transfer& t = answer.transfer;
  if (rc != CURLE_OK && !t.refused_head && !t.cut) {
    // Once the final head has arrived the site was reached, so the wording changes from reaching
    // the page to reading it.
    if (t.headers_done) return fail(failure_for_curl("could not read that page: ", rc, error));
    return fail(failure_for_curl("could not reach that page: ", rc, error));
  }
  answer.status = t.status;
  if (answer.status == 0) cu.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  char* location = nullptr;
  // curl has already worked out the full address here, even from a relative Location. The text
  // belongs to the handle, so it is copied before the handle is freed.
  if (cu.easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) answer.location = location;
  return answer;
}

// Follows redirects by hand until a hop gives a final answer. `target` stays the address before
// any redirect and is the one given to the log and to extract_song_from_html; `href` is the one
// that moves.
Result<FetchedSong> fetch_and_extract(const std::string& target, const PageFetchOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.total_timeout;
  std::string href = target;
  for (int hops = 0;; ++hops) {
    // All hops share one deadline. With 20 seconds in total and 15 used by earlier hops, the next
    // transfer gets 5, so a chain of slow redirects cannot add up to more.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return fail(AppError::msg("could not reach that page: the page took too long"));
    Hop hop = TRY(check_hop(href, options));
    HopAnswer answer = TRY(fetch_hop(hop, options, remaining));
    // A 3xx answer that names no next address falls through and is reported by its status number.
    if (answer.status >= 300 && answer.status < 400 && answer.location) {
      // `hops` counts the redirects already followed. With a limit of 5, the answers at hops 0 to
      // 4 may redirect, and a redirect at hop 5 is refused.
      if (hops + 1 > PAGE_MAX_REDIRECTS)
        return fail(AppError::msg("could not reach that page: it redirected more than " +
                                  std::to_string(PAGE_MAX_REDIRECTS) + " times"));
      href = *answer.location;
      continue;
    }
    const Transfer& t = answer.transfer;
    // The status is judged before the type and length, so a missing page that answers with a PDF
    // is reported as 404, not as the wrong kind of file.
    if (answer.status < 200 || answer.status > 299)
      return fail(AppError::msg("that page answered " + std::to_string(answer.status)));
    if (t.content_type && printable_ascii(*t.content_type) && t.content_type->find("html") == std::string::npos &&
        t.content_type->find("xml") == std::string::npos)
      return fail(AppError::invalid_input("That link is not a web page."));
    if (t.declared_length && *t.declared_length > PAGE_MAX_BYTES)
      return fail(AppError::invalid_input("That page is far too large to be a song sheet."));
    // The body is whatever bytes the site sent, and a cut at the cap can fall in the middle of a
    // character, so it is made into valid text before it is parsed.
    std::string text = utf8_lossy(t.body);
    write_diag_log("songs", "song import: read " + std::to_string(text.size()) + " bytes from " +
                                loggable_address(target), "info");
    auto song = extract_song_from_html(text, target);
    if (!song) return fail(AppError::invalid_input(NO_SONG));
    return std::move(*song);
  }
}

bool in_v4(uint32_t a, uint32_t net, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (a & mask) == (net & mask);
}

}  // namespace

// Decides whether a resolved address may be connected to. Text that is neither IPv4 nor IPv6 is
// refused, and `allow_loopback` lifts the ban on loopback addresses only, not on private ranges.
bool is_public_address(std::string_view ip, bool allow_loopback) {
  std::string text(ip);
  in_addr v4{};
  in6_addr v6{};
  std::optional<uint32_t> a;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    a = ntohl(v4.s_addr);
  } else if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    const uint8_t* b = v6.s6_addr;
    static const uint8_t MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, MAPPED, 12) == 0) {
      a = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
    } else {
      bool zero_prefix = std::all_of(b, b + 15, [](uint8_t x) { return x == 0; });
      if (zero_prefix && b[15] == 1) return allow_loopback;  // ::1
      if (zero_prefix && b[15] == 0) return false;           // ::
      if ((b[0] & 0xFE) == 0xFC) return false;               // unique local fc00::/7
      if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local fe80::/10
      return true;
    }
  } else {
    return false;
  }
  if (in_v4(*a, 0x7F000000, 8)) return allow_loopback;
  return !(in_v4(*a, 0x00000000, 8) || in_v4(*a, 0x0A000000, 8) || in_v4(*a, 0xAC100000, 12) ||
           in_v4(*a, 0xC0A80000, 16) || in_v4(*a, 0xA9FE0000, 16));
}

// Keeps only the scheme, host and path. The query may hold search words or tokens, which do not
// belong in a log.
std::string loggable_address(std::string_view text) {
  auto u = net::parse_url(trim_unicode(text));
  if (!u) return "(not a web address)";
  return u->scheme + "://" + u->host.value_or("") + u->path;
}

// A first look at the text without any lookup: https, and a host with a dot in it, which rules out
// "localhost". A numeric IPv4 host passes here and is left for check_hop to judge.
bool is_web_address(std::string_view text) {
  auto u = net::parse_url(trim_unicode(text));
  if (!u || u->scheme != "https" || !u->host) return false;
  if (u->host_kind == net::HostKind::Ipv6) return false;
  return u->host->find('.') != std::string::npos;
}

// Names the query parameters that may hold the real page, in the order to try them; an empty list
// means the link is not a known redirect. The views point to string literals, so they outlive the
// call.
std::vector<std::string_view> redirect_link_params(std::string_view host, std::string_view path) {
  if (is_engine_a(host) && path == "/url") return {"url", "q"};
  if (host == ENGINE_B_HOST && path == "/l/") return {"uddg"};
  if (host == SOCIAL_OUTBOUND && path == "/l.php") return {"u"};
  if (host == DISCUSSION_OUTBOUND) return {"url"};
  return {};
}

std::optional<std::string> unwrap_redirect_link(std::string_view link) {
  auto hp = host_and_path(link);
  if (!hp) return std::nullopt;
  auto params = redirect_link_params(hp->host, hp->path);
  if (params.empty()) return std::nullopt;
  auto pairs = hp->url.query_pairs();
  for (auto name : params) {
    for (const auto& [k, v] : pairs) {
      if (k != name) continue;
      std::string value = utf8_lossy(v);
      if (is_web_address(value)) return value;
      return std::nullopt;  // later names are not tried
    }
  }
  return std::nullopt;
}

// Returns the message to show if the page could not give a song, or nullopt if it is worth
// fetching. Redirect links are tested first, so a google.com/url link that could not be unwrapped
// gets the advice about redirects and not the one about searches.
std::optional<std::string> refuse_unreadable_link(std::string_view link) {
  auto hp = host_and_path(link);
  if (!hp) return std::nullopt;
  const std::string& host = hp->host;
  if (!redirect_link_params(host, hp->path).empty()) return std::string(REDIRECT_REFUSAL);
  bool search_only = host == ENGINE_B_HOST || ends_with(host, "." + std::string(ENGINE_B_HOST));
  for (auto h : SEARCH_ONLY) search_only = search_only || host == h;
  // These hosts serve other pages too, so they are refused only together with a search path:
  // bing.com/search is turned away, while another page on bing.com is fetched.
  bool general = host == GENERAL_SEARCH_HOST || is_engine_a(host) || starts_with(host, THIRD_ENGINE_PREFIX);
  bool search_path = starts_with(hp->path, "/search") || starts_with(hp->path, "/webhp");
  if (search_only || (general && search_path)) return std::string(SEARCH_REFUSAL);
  for (auto h : PLAYER_HOSTS)
    if (host == h) return std::string(PLAYER_REFUSAL);
  return std::nullopt;
}

Result<FetchedSong> song_import_from_url(std::string_view url, const PageFetchOptions& options) {
  const std::string given(trim_unicode(url));
  // When nothing can be unwrapped the link is used as given, and the checks in `run` explain what
  // is wrong with it.
  const std::string target = unwrap_redirect_link(given).value_or(given);
  // Gathers every early return into one result, so each failure is logged once below, whichever
  // step it came from.
  auto run = [&]() -> Result<FetchedSong> {
    if (!is_web_address(target)) return fail(AppError::invalid_input(NOT_WEB_ADDRESS));
    if (auto refusal = refuse_unreadable_link(target)) return fail(AppError::invalid_input(*refusal));
    return fetch_and_extract(target, options);
  };
  auto result = run();
  if (!result) {
    std::string message = "song import from " + loggable_address(given);
    if (target != given) message += " (read " + loggable_address(target) + ")";
    message += " failed: " + fmt_app_error(result.error());
    // InvalidInput means the link or its page was unsuitable, which is only a warning; other
    // kinds, such as a failed connection, are logged as errors.
    write_diag_log("songs", message, result.error().kind == ErrorKind::InvalidInput ? "warn" : "error");
  }
  return result;
}

}  // namespace vantora::songs
