/*
 * Decides which addresses and answers count as stock media, and fetches search results, thumbnails
 * and previews. Searches go through the API client, while thumbnails and previews are read
 * straight from the media hosts by bounded_get, which holds the body in memory under a limit. The
 * URL rules and the content type check are also used by the download code, so a change here alters
 * what may be saved to the library as well.
 */
#include "app/studio/stock/stock.h"

#include <chrono>

#include "app/api/payload.h"
#include "app/api/requests.h"
#include "app/base/ascii.h"
#include "app/net/url.h"
#include "app/shell/text.h"
#include "app/studio/outside/outside_http.h"

namespace vantora::studio {

namespace {

// The host must equal a listed name exactly and the scheme must be https. The video host is left
// out for thumbnails, which are pictures.
bool on_hosts(std::string_view url, bool thumbnail) {
  auto u = net::parse_url(url);
  if (!u || u->scheme != "https" || !u->host) return false;
  const std::string& h = *u->host;
  if (h == PEXELS_VIDEO_HOST) return !thumbnail;
  return h == PEXELS_IMAGE_HOST || h == PIXABAY_CDN_HOST || h == PIXABAY_SITE_HOST;
}

// Accepts a tab and the characters from space to "~"; any control or non-ASCII byte makes the
// whole value unusable.
bool printable(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}


// One media GET under the host rule, its body kept under `limit`; `head_ok`
// judges the answer's head before any body byte is taken.
Result<std::vector<uint8_t>> bounded_get(const net::HttpClientOptions& base, std::string_view url,
                                         std::chrono::milliseconds total, bool (*rule)(std::string_view),
                                         const char* what, uint64_t limit, const char* too_large,
                                         const std::function<std::optional<AppError>(const net::ClientResponse&)>& head_ok) {
  net::HttpClient client(base);
  std::optional<AppError> refused;
  std::vector<uint8_t> body;
  bool head_seen = false;
  auto status_error = [&](uint16_t status) {
    return AppError::network(std::string(what) + " answered " + std::to_string(status));
  };
  net::ClientRequest req;
  req.url = std::string(url);
  req.timeout = total;
  req.body_sink = [&](std::string_view piece, const net::ClientResponse& head) {
    if (!head_seen) {
      head_seen = true;
      if (head.status < 200 || head.status > 299) {
        refused = status_error(head.status);
        return false;
      }
      // The assignment is intended: head_ok returns an error to refuse the answer, and nothing to
      // let the body in.
      if ((refused = head_ok(head))) return false;
      if (auto length = head.content_length()) {
        if (*length > limit) {
          refused = AppError::invalid_input(too_large);
          return false;
        }
        // Memory is reserved only after the length has passed the limit, so a huge declared length
        // can't cause a huge allocation.
        body.reserve(static_cast<size_t>(*length));
      }
    }
    // Checked for every piece as well, because an answer may declare no length.
    if (body.size() + piece.size() > limit) {
      refused = AppError::invalid_input(too_large);
      return false;
    }
    body.insert(body.end(), piece.begin(), piece.end());
    return true;
  };
  auto r = send_following(client, std::move(req), STOCK_MAX_REDIRECTS, rule);
  // A refusal by the sink also stops the transfer, so its reason is returned ahead of the
  // transfer's own error.
  if (refused) return fail(*refused);
  if (!r) return fail(AppError::network(r.error().message));
  if (r->status < 200 || r->status > 299) return fail(status_error(r->status));
  return body;
}

}  // namespace

// The two rules are plain functions because bounded_get takes its rule as a function pointer.
bool is_stock_media_url(std::string_view url) { return on_hosts(url, false); }
bool is_stock_thumbnail_url(std::string_view url) { return on_hosts(url, true); }

// Matches the start of the value, so parameters after the type do no harm. A video may also come
// as application/octet-stream, but a picture may not; a missing header or an unknown kind matches
// nothing.
bool stock_content_type_matches(std::optional<std::string_view> content_type, std::string_view kind) {
  if (!content_type || !printable(*content_type)) return false;
  const std::string v = base::ascii_lower(*content_type);
  if (kind == "image") return v.starts_with("image/");
  if (kind == "video") return v.starts_with("video/") || v.starts_with("application/octet-stream");
  return false;
}

// A missing page and page 0 both become 1, and the query is trimmed before it is encoded:
// "pexels", "video", " lake " and page 0 give "search?provider=pexels&kind=video&q=lake&page=1".
std::string stock_search_tail(std::string_view provider, std::string_view kind, std::string_view q,
                              std::optional<uint32_t> page) {
  const uint32_t p = page && *page >= 1 ? *page : 1;
  return "search?provider=" + api::percent_encode_component(provider) +
         "&kind=" + api::percent_encode_component(kind) + "&q=" + api::percent_encode_component(trim_unicode(q)) +
         "&page=" + std::to_string(p);
}

Result<records::Json> stock_providers(const api::ApiClient& client) {
  return api::stock_search_request(client, "providers");
}

Result<records::Json> stock_search(const api::ApiClient& client, std::string_view provider, std::string_view kind,
                                   std::string_view q, std::optional<uint32_t> page) {
  return api::stock_search_request(client, stock_search_tail(provider, kind, q, page));
}

Result<std::vector<uint8_t>> stock_thumb(const net::HttpClientOptions& http, std::string_view url) {
  if (!is_stock_thumbnail_url(url)) return fail(AppError::invalid_input("not a stock thumbnail"));
  return bounded_get(http, url, std::chrono::seconds(20), is_stock_thumbnail_url, "thumbnail",
                     STOCK_THUMB_MAX_BYTES, "thumbnail too large",
                     [](const net::ClientResponse& head) -> std::optional<AppError> {
                       // Exactly as sent: the thumbnail test does not lower-case.
                       auto type = head.header("Content-Type");
                       if (!type || !printable(*type) || !type->starts_with("image/"))
                         return AppError::invalid_input("not a picture");
                       return std::nullopt;
                     });
}

Result<std::vector<uint8_t>> stock_preview(const net::HttpClientOptions& http, std::string_view url,
                                           std::string_view kind) {
  // The kind is checked first because both the size limit and the content type check depend on it.
  if (kind != "image" && kind != "video") return fail(AppError::invalid_input("not a stock kind"));
  const uint64_t limit = kind == "image" ? STOCK_IMAGE_PREVIEW_MAX_BYTES : STOCK_VIDEO_PREVIEW_MAX_BYTES;
  if (!is_stock_media_url(url)) return fail(AppError::invalid_input("not a stock file"));
  // The lambda keeps its own copy of the kind, so it doesn't depend on the caller's view.
  const std::string k(kind);
  return bounded_get(http, url, std::chrono::seconds(90), is_stock_media_url, "preview", limit, "preview too large",
                     [k](const net::ClientResponse& head) -> std::optional<AppError> {
                       if (!stock_content_type_matches(head.header("Content-Type"), k))
                         return AppError::invalid_input("not the kind asked for");
                       return std::nullopt;
                     });
}

}  // namespace vantora::studio
