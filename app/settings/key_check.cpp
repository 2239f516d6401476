// One libcurl easy handle per check: no connection, key or result outlives it.
#include "app/settings/key_check.h"

#include <fmt/format.h>

#include <memory>

#include "app/net/curl_library.h"

namespace vantora::settings {
namespace {

// One provider's request: where it goes and how the key is presented. value_prefix is joined to
// the key as it stands, so a separating space must be part of it. The views point at string
// literals, which live as long as the program.
struct ProviderRequest {
  std::string_view name;
  bool post;
  std::string_view host;
  std::string_view path;
  std::string_view header;
  std::string_view value_prefix;
};

// Names are compared exactly, letter case included. The two deepgram names send the same request.
constexpr ProviderRequest PROVIDERS[] = {
    {"deepgram", false, "api.deepgram.com", "/v1/auth/token", "Authorization", "Token "},
    {"deepgram-ws", false, "api.deepgram.com", "/v1/auth/token", "Authorization", "Token "},
    {"assemblyai", false, "api.assemblyai.com", "/v2/realtime/token", "authorization", ""},
    {"elevenlabs", false, "api.elevenlabs.io", "/v1/user", "xi-api-key", ""},
    {"gladia", true, "api.gladia.io", "/v2/pre-recorded", "x-gladia-key", ""},
};

void trace(const KeyCheckOptions& o, std::string text) {
  // Calling an empty std::function throws, so a check without a trace callback has to skip the
  // call.
  if (o.trace) o.trace(text);
}

bool has_control_character(std::string_view s) {
  // Unsigned matters: where char is signed, a UTF-8 byte such as 0xC3 would be negative, count as
  // below 0x20 and be refused.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Lets the code after the transfer tell the stop made by on_body from a genuine write failure.
struct Transfer {
  bool body_started = false;
};

// The body is never read: the first byte of it ends the transfer, once the
// status is known.
size_t on_body(char*, size_t, size_t, void* user) {
  static_cast<Transfer*>(user)->body_started = true;
  // Taking fewer bytes than offered makes curl end the transfer with CURLE_WRITE_ERROR.
  return 0;
}

}  // namespace

bool stt_validate_key(std::string_view provider, std::string_view api_key, const KeyCheckOptions& options) {
  const ProviderRequest* req = nullptr;
  for (const auto& p : PROVIDERS)
    if (p.name == provider) req = &p;
  if (!req) {
    trace(options, fmt::format("[Settings] unknown provider: {}", provider));
    return false;
  }
  // A line break in a header value would let the key write further headers;
  // refuse before anything leaves the machine.
  if (has_control_character(api_key)) {
    trace(options, fmt::format("[Settings] {} validation error: the key holds a control character", provider));
    return false;
  }
  // A key of exactly 8192 bytes still goes through; 8193 is refused.
  if (api_key.size() > KEY_CHECK_MAX_KEY_BYTES) {
    trace(options, fmt::format("[Settings] {} validation error: the key is longer than {} bytes", provider,
                               KEY_CHECK_MAX_KEY_BYTES));
    return false;
  }

  const auto& lib = net::curl_library();
  if (!lib) {
    trace(options, fmt::format("[Settings] {} validation error: {}", provider, net::curl_missing_text(lib.error())));
    return false;
  }
  const net::CurlLibrary& cu = *lib;
  std::unique_ptr<CURL, net::CurlEasyFree> curl(cu.easy_init());
  if (!curl) {
    trace(options, fmt::format("[Settings] {} validation error: the HTTP client could not be created", provider));
    return false;
  }
  CURL* h = curl.get();
  const bool overridden = options.base_url_for_tests.has_value();
  std::string url = overridden ? *options.base_url_for_tests + std::string(req->path)
                               : fmt::format("https://{}{}", req->host, req->path);
  // The prefix counts towards the value, so an empty deepgram key still gives "Token " and takes
  // the ordinary header form below.
  std::string value = std::string(req->value_prefix) + std::string(api_key);
  // "Name;" is curl's form for a header sent with an empty value.
  std::string header_line =
      value.empty() ? std::string(req->header) + ";" : fmt::format("{}: {}", req->header, value);

  curl_slist* raw = cu.slist_append(nullptr, header_line.c_str());
  // A name with a colon and nothing after it tells curl to leave out a header it would otherwise
  // add itself. Content-Type gets the same treatment for a POST.
  raw = cu.slist_append(raw, "Expect:");
  if (req->post) raw = cu.slist_append(raw, "Content-Type:");
  // curl doesn't copy the list, so this owner has to outlive easy_perform.
  std::unique_ptr<curl_slist, net::CurlSlistFree> headers(raw);

  Transfer t;
  cu.easy_setopt(h, CURLOPT_URL, url.c_str());
  cu.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // The key travels in a custom header, so following a redirect could carry it to another address.
  // A 3xx status falls through to false instead.
  cu.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  cu.easy_setopt(h, CURLOPT_PROTOCOLS_STR, overridden ? "http,https" : "https");
  // easy_setopt is variadic and reads a long for numeric options, hence the cast here and the L
  // suffixes around it.
  cu.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // Keeps curl from using signals for its time limits, which would affect the whole process when
  // checks run on other threads.
  cu.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  cu.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  cu.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (overridden) cu.easy_setopt(h, CURLOPT_PROXY, "");  // loopback test servers only
  if (req->post) {
    cu.easy_setopt(h, CURLOPT_POST, 1L);
    cu.easy_setopt(h, CURLOPT_POSTFIELDS, "");
    cu.easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
  } else {
    cu.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = cu.easy_perform(h);
  long status = 0;
  cu.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A 200 with a body ends as CURLE_WRITE_ERROR with body_started true and status 200, which
  // counts as answered. A timeout before any reply has another code and is traced as an error.
  bool answered = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.body_started && status > 0);
  if (!answered) {
    trace(options, fmt::format("[Settings] {} validation error: {}", provider, cu.easy_strerror(rc)));
    return false;
  }
  // Any other status answers false without a trace, unlike the failures above.
  return status == 200 || status == 201 || status == 400;
}

}  // namespace vantora::settings
