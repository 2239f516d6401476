#pragma once
// The mediastream scheme: the operator's page plays local media files (library
// media, converted copies, anything the asset scope admits) through byte
// ranges, never more than a fixed amount per answer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/file.h"
#include "app/capture/frame_scheme.h"
#include "framework/scheme.h"

namespace vantora::media {

// An answer without a usable range or with an open one covers at most this...
inline constexpr uint64_t OPEN_RANGE_LIMIT = 4ull << 20;
// ...and a closed or suffix range at most this.
inline constexpr uint64_t CLOSED_RANGE_LIMIT = 64ull << 20;

bool is_streamable_media_extension(const std::filesystem::path& path);
std::string media_mime_type(const std::filesystem::path& path);

// Whether the web views' asset scope admits a canonical path.
using AssetScopeCheck = std::function<bool(const std::string& canonical_path)>;

// A refusal: the status alone, no headers, no body.
capture::SchemeAnswer empty_status_response(int status);

// Bytes `first`..`last` of a file of `length` bytes, or the status to answer.
struct MediaRange {
  uint64_t first = 0;
  uint64_t last = 0;
};
// What a "range" header value (nothing when absent) asks of `length` bytes;
// 416 when it cannot be served.
std::optional<MediaRange> media_range(std::optional<std::string_view> header, uint64_t length);

// The request path's bytes, "%XX" escapes undone; nothing for a malformed
// escape or a NUL.
std::optional<std::string> decode_media_path(std::string_view path);

// The canonical path of `given` when the pages may read it as media, else the
// status that refuses it: 404 when it is not an absolute path to something
// there, 403 for a "..", for anything but a regular file whose given and
// resolved names both carry a media extension, and for a file the scope does
// not admit. Blocking (file access).
std::expected<std::filesystem::path, int> readable_media_file(const std::filesystem::path& given,
                                                              const AssetScopeCheck& scope);

// One answer of bytes of a media file the pages may read: 206 with the open
// file and the range to send, 416, or another refusal. The headers are all
// but Content-Type and Content-Length, which the carrier writes.
struct MediaFileAnswer {
  int status = 0;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const base::RegularFile> file;  // for 206
  MediaRange range;
};
// `allow_origin` is the Access-Control-Allow-Origin value.
MediaFileAnswer media_file_answer(const std::filesystem::path& canonical, std::optional<std::string_view> range_header,
                                  std::string_view allow_origin);

// The answer to one request; blocking (file access): run it off the window
// shell's thread.
capture::SchemeAnswer stream_media_file(std::string_view label, const framework::SchemeRequest& request,
                                        const AssetScopeCheck& scope);

// The scheme's handler: each request goes to the blocking pool.
framework::SchemeHandler mediastream_handler(AssetScopeCheck scope);

}  // namespace vantora::media
