// libcurl behind HttpClient: a share handle carries the connection cache, the
// DNS cache and TLS sessions between the easy handles of one client; each
// request gets its own easy handle, so nothing of one request leaks into the
// next but the connection.
#include "app/net/http_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "app/net/curl_library.h"
#include "app/shell/text.h"

namespace vantora::net {
namespace {

// Curl hands over a header line with its ending, so the back also loses CR and LF: " v\t1\r\n"
// becomes "v\t1", the inner tab kept.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The state of one send, on that call's stack, which the curl callbacks reach through their user
// pointer. The flags record why a callback stopped the transfer, since curl itself reports just a
// general write error or abort.
struct Transfer {
  const ClientRequest* request = nullptr;
  ClientResponse response;
  // Set at the blank line that ends a head with status 200 or more, and not cleared again; from
  // then on on_progress asks body_overdue instead of the head limits.
  bool head_done = false;
  bool too_large = false;
  bool head_timed_out = false;
  bool sink_refused = false;
  bool body_stalled = false;
  std::chrono::steady_clock::time_point started;

  std::optional<uint64_t> content_length() const { return response.content_length(); }
};

// Curl calls this with one whole header line at a time; returning anything but the line's length
// fails the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer or a redirect is replaced.
    t.response.headers.clear();
    auto sp = line.find(' ');
    // Zero until three digits are read, so a malformed status line cannot pass the test for 200 at
    // the blank line.
    t.response.status = 0;
    // In "HTTP/1.1 204 No Content" the space is at 8 and the digits at 9 to 11, so the line must
    // hold at least 12 bytes.
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      uint16_t code = 0;
      for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return len;
        code = static_cast<uint16_t>(code * 10 + (line[i] - '0'));
      }
      t.response.status = code;
    }
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    // An interim 100 head ends in a blank line too, but its status leaves head_done false and the
    // wait for the real head goes on.
    if (t.response.status >= 200 && !t.head_done) {
      t.head_done = true;
      if (t.request->on_head) t.request->on_head();
      // The sink hears of the head before any body, and of a head with none.
      if (t.request->body_sink && !t.request->body_sink(std::string_view(), t.response)) {
        t.sink_refused = true;
        return 0;
      }
    }
    return len;
  }
  auto colon = line.find(':');
  // A line without a colon is skipped rather than failing the answer. The split is at the first
  // colon, so later ones stay in the value.
  if (colon == std::string_view::npos) return len;
  t.response.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  return len;
}

// Hands each piece to the sink if there is one, else appends it to the response. The sink is asked
// first, so on_body_chunk does not hear of a refused piece.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t.request->body_sink) {
    if (!t.request->body_sink(std::string_view(data, len), t.response)) {
      t.sink_refused = true;
      return 0;  // curl fails the transfer with a write error
    }
    if (t.request->on_body_chunk) t.request->on_body_chunk(len, t.content_length());
    return len;
  }
  // Checked before the append, so the kept body never passes the cap: with 600 bytes held and a
  // cap of 1000, a piece of 500 is turned down, while one of 400 still fits.
  if (t.response.body.size() + len > t.request->max_body_bytes) {
    t.too_large = true;
    return 0;  // curl fails the transfer with a write error
  }
  if (t.response.body.empty() && t.request->on_body_chunk) {
    // A large download is kept whole: one allocation of its announced size.
    if (auto total = t.content_length(); total && *total <= t.request->max_body_bytes)
      t.response.body.reserve(static_cast<size_t>(*total));
  }
  t.response.body.append(data, len);
  if (t.request->on_body_chunk) t.request->on_body_chunk(len, t.content_length());
  return len;
}

// Curl calls this during the transfer even when no bytes move, which lets a silent server be given
// up on. A nonzero return aborts the transfer, and the flag set before it tells send which limit
// ran out.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.head_done) {
    if (t.request->body_overdue && t.request->body_overdue()) {
      t.body_stalled = true;
      return 1;
    }
    return 0;
  }
  const bool late = t.request->head_timeout && std::chrono::steady_clock::now() - t.started >= *t.request->head_timeout;
  if (late || (t.request->head_overdue && t.request->head_overdue())) {
    t.head_timed_out = true;
    return 1;
  }
  return 0;
}

// Used when no flag of the Transfer explains the failure. Connect also covers errors while sending
// or receiving, so it does not prove that the server never saw the request.
HttpFailureKind failure_kind(CURLcode rc) {
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpFailureKind::BadRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return HttpFailureKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return HttpFailureKind::Tls;
    // The connect limit, the whole-exchange limit and curl's low-speed limit all end in this code,
    // so a stall found by curl is a Timeout; Stalled comes from body_overdue alone.
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::Timeout;
    case CURLE_PARTIAL_FILE:
      return HttpFailureKind::Truncated;
    default:
      return HttpFailureKind::Other;
  }
}

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own enum, so a DNS lookup does not
  // wait for the connection cache.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Atomic because send is const and may run on several threads at once.
  std::atomic<uint64_t> connections{0};

  // The access mode is ignored: readers lock exclusively too, which fits the unlock callback, as
  // that is not told the mode.
  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->locks[data].unlock(); }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // Without the library every send fails; the client itself still stands.
  const auto& lib = curl_library();
  if (!lib) return;
  impl_->share = lib->share_init();
  // Without a share handle requests still work, but each easy handle then has its own caches and
  // no connection is reused.
  if (impl_->share) {
    // The lock callbacks are in place before any data is shared, since sends on different threads
    // use the same caches.
    lib->share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
    lib->share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
    lib->share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    lib->share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    lib->share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    lib->share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpClient::~HttpClient() {
  // A share exists only if the library loaded, so the table can be used here. No send may still be
  // running: curl does not free a share that an easy handle uses. Impl, which the lock callbacks
  // point to, is destroyed after this.
  if (impl_ && impl_->share) curl_library()->share_cleanup(impl_->share);
}

const HttpClientOptions& HttpClient::options() const { return impl_->options; }
uint64_t HttpClient::connections_opened() const { return impl_->connections.load(); }

std::expected<ClientResponse, HttpFailure> HttpClient::send(const ClientRequest& request) const {
  if (!valid_method_token(request.method)) return std::unexpected(HttpFailure{HttpFailureKind::BadRequest, "invalid HTTP method"});
  for (const auto& h : request.headers) {
    // Header names follow the same token grammar as methods, so one check serves both. A line
    // break in a value would otherwise start a header of its own.
    if (!valid_method_token(h.name) || !valid_client_header_value(h.value))
      return std::unexpected(HttpFailure{HttpFailureKind::BadRequest, "invalid header value"});
  }
  const auto& lib = curl_library();
  if (!lib) return std::unexpected(HttpFailure{HttpFailureKind::Other, curl_missing_text(lib.error())});
  const CurlLibrary& cu = *lib;
  std::unique_ptr<CURL, CurlEasyFree> easy(cu.easy_init());
  if (!easy) return std::unexpected(HttpFailure{HttpFailureKind::Other, "could not start a request"});
  CURL* h = easy.get();
  const auto& o = impl_->options;

  // Curl is given the addresses of this and other locals; that holds because easy_perform returns
  // only when the transfer is over.
  Transfer t;
  t.request = &request;
  t.started = std::chrono::steady_clock::now();

  // Headers curl would add on its own are turned off, so what goes out is
  // what the caller asked for.
  curl_slist* raw = cu.slist_append(nullptr, "Expect:");
  raw = cu.slist_append(raw, "Accept:");
  for (const auto& hd : request.headers) {
    // Curl takes "Name:" as an order to leave the header out; "Name;" is its form for sending a
    // header with an empty value.
    std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
    raw = cu.slist_append(raw, line.c_str());
  }
  // Curl does not copy the list, so it must live until the transfer ends; this owner frees it on
  // each way out below.
  std::unique_ptr<curl_slist, CurlSlistFree> headers(raw);

  // The empty first byte must be there before the transfer: it is how the failure path sees that
  // curl wrote no detail.
  char errbuf[CURL_ERROR_SIZE] = {0};
  cu.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  cu.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Another scheme, such as file, fails with CURLE_UNSUPPORTED_PROTOCOL and so becomes BadRequest.
  cu.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Sends run on several threads, and curl's signal-based time-outs would act on the whole
  // process.
  cu.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Curl takes proxies from the environment; loopback addresses are reached directly even then.
  cu.easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  if (impl_->share) cu.easy_setopt(h, CURLOPT_SHARE, impl_->share);
  cu.easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_close.count()));
  cu.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.value_or(o.connect_timeout).count()));
  const auto stall = request.stall_limit.value_or(o.stall_limit);
  // Curl counts this limit in whole seconds, so it is rounded up: 1500 ms gives (1500 + 999) /
  // 1000 = 2. The floor of 1 matters because 0 would switch the limit off.
  const long stall_s = std::max<long>(1, static_cast<long>((stall.count() + 999) / 1000));
  cu.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  cu.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_s);
  if (request.timeout) cu.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  cu.easy_setopt(h, CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
  if (o.ca_file) cu.easy_setopt(h, CURLOPT_CAINFO, o.ca_file->c_str());
  curl_slist* pinned = nullptr;
  // Each entry reads "host:port:address" and applies to that host and port alone. Curl's list
  // copies the text, so the temporary string may go.
  for (const auto& r : o.resolve)
    pinned = cu.slist_append(pinned, (r.host + ":" + std::to_string(r.port) + ":" + r.address).c_str());
  std::unique_ptr<curl_slist, CurlSlistFree> resolve(pinned);
  if (pinned) cu.easy_setopt(h, CURLOPT_RESOLVE, pinned);
  cu.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  cu.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  cu.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  cu.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  cu.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Curl leaves the progress callback uncalled by default; it is switched on when there is a limit
  // for it to check.
  if (request.head_timeout || request.head_overdue || request.body_overdue) {
    cu.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    cu.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    cu.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }

  const std::string& m = request.method;
  // A GET with a body takes the last branch, where it is set up as a POST and then renamed.
  if (m == "GET" && !request.body) {
    cu.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    // Tells curl not to wait for a body, though the answer to a HEAD may announce a length.
    cu.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // The bytes must stay put until the transfer ends: the request's own, or a static empty text.
    static const std::string EMPTY;
    const std::string& body = request.body ? *request.body : EMPTY;
    // With the size given, curl does not look for a closing NUL, so a body may hold zero bytes.
    cu.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    cu.easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    // This changes the method's name and nothing else, so PUT, PATCH and DELETE are sent the way a
    // POST is.
    if (m != "POST") cu.easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  CURLcode rc = cu.easy_perform(h);
  long opened = 0;
  // Asked before the result is judged, so a connection opened for a failed request counts too. A
  // reused connection reports 0.
  if (cu.easy_getinfo(h, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0)
    impl_->connections.fetch_add(static_cast<uint64_t>(opened));
  if (rc != CURLE_OK) {
    // The flags come before curl's code: a stop by a callback shows as a write error or an abort,
    // which failure_kind would turn into Other.
    if (t.too_large) return std::unexpected(HttpFailure{HttpFailureKind::TooLarge, "the answer is too large"});
    if (t.head_timed_out) return std::unexpected(HttpFailure{HttpFailureKind::Timeout, "timed out waiting for an answer"});
    if (t.sink_refused) return std::unexpected(HttpFailure{HttpFailureKind::Refused, "the body was not taken"});
    if (t.body_stalled) return std::unexpected(HttpFailure{HttpFailureKind::Stalled, "the body stopped coming"});
    // curl's own detail when it has one ("Failed to connect to … port …"), else the code's text.
    std::string text = errbuf[0] != 0 ? std::string(errbuf) : std::string(cu.easy_strerror(rc));
    return std::unexpected(HttpFailure{failure_kind(rc), std::move(text)});
  }
  long status = 0;
  cu.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<uint16_t>(status);
  // The move is spelled out because a member of a local is not moved on return by itself, and the
  // body may be large.
  return std::move(t.response);
}

// The view points into this response's headers, so it must not outlive them.
std::optional<std::string_view> ClientResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (equal_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::optional<uint64_t> ClientResponse::content_length() const {
  auto v = header("Content-Length");
  // Nineteen digits at most keep the sum below from overflowing: 9999999999999999999 still fits in
  // 64 bits, while some numbers of twenty digits do not.
  if (!v || v->empty() || v->size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// Space and control bytes fail the first test and so do bytes from 0x7f up; "GE T" is turned down
// for its space.
bool valid_method_token(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// Tabs and bytes above ASCII pass. NUL is barred as well because send hands the line to curl as a
// C string, which would end there.
bool valid_client_header_value(std::string_view value) {
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

}  // namespace vantora::net
