#pragma once
// Stock pictures and videos: the search through the cloud API (answers
// passed on unchanged), and thumbnails and previews fetched straight from
// the providers' media hosts: https only, exactly those hosts, redirects
// only between them, and every body read under a running bound.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/client.h"
#include "app/net/http_client.h"
#include "app/records/json.h"
#include "app/shell/error.h"

namespace vantora::studio {

inline constexpr const char* PEXELS_IMAGE_HOST = "images.pexels.com";
inline constexpr const char* PEXELS_VIDEO_HOST = "videos.pexels.com";
inline constexpr const char* PIXABAY_CDN_HOST = "cdn.pixabay.com";
inline constexpr const char* PIXABAY_SITE_HOST = "pixabay.com";

inline constexpr uint64_t STOCK_THUMB_MAX_BYTES = 2'097'152;
inline constexpr uint64_t STOCK_IMAGE_PREVIEW_MAX_BYTES = 20'971'520;
inline constexpr uint64_t STOCK_VIDEO_PREVIEW_MAX_BYTES = 83'886'080;
inline constexpr int STOCK_MAX_REDIRECTS = 4;

// https on one of the four media hosts (previews, downloads).
bool is_stock_media_url(std::string_view url);
// The same without the Pexels video host.
bool is_stock_thumbnail_url(std::string_view url);
// Printable (tab, 0x20..0x7E) and, lower-cased, "image/" for "image",
// "video/" or "application/octet-stream" for "video".
bool stock_content_type_matches(std::optional<std::string_view> content_type, std::string_view kind);

// "search?provider=…&kind=…&q=…&page=…" (q trimmed, each part
// percent-encoded, page 1 when absent or 0).
std::string stock_search_tail(std::string_view provider, std::string_view kind, std::string_view q,
                              std::optional<uint32_t> page);
Result<records::Json> stock_providers(const api::ApiClient& client);
Result<records::Json> stock_search(const api::ApiClient& client, std::string_view provider, std::string_view kind,
                                   std::string_view q, std::optional<uint32_t> page);

// `http` carries the outside hook (outside_client_options); each call
// builds its own client from it.
Result<std::vector<uint8_t>> stock_thumb(const net::HttpClientOptions& http, std::string_view url);
Result<std::vector<uint8_t>> stock_preview(const net::HttpClientOptions& http, std::string_view url,
                                           std::string_view kind);

}  // namespace vantora::studio
