/*
 * Answers requests for local media with one byte range of one file. mediastream_handler queues the
 * work on the blocking pool, where stream_media_file judges the asking web view, decodes the
 * request path, and has readable_media_file turn it into a canonical path or a refusal status.
 * media_file_answer then opens that canonical path and picks the range through media_range, and
 * the bytes are read into memory. The order matters: the path that gets opened is the one the
 * scope has judged.
 */
#include "app/media/media_stream.h"

#include <sys/stat.h>


#include "app/base/ascii.h"
#include "app/base/file.h"
#include "app/base/runtime.h"
#include "app/library/media_kind.h"
#include "app/media/number_text.h"
#include "app/shell/text.h"

namespace vantora::media {

namespace fs = std::filesystem;

namespace {

std::optional<uint8_t> read_hex_byte(std::string_view two) {
  auto v = read_number<unsigned>(two, 16);
  if (!v || *v > 0xFF) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

// Compares whole path components, so a name such as "a..b.mp4" passes while "/x/../y" does not.
bool has_dot_dot(const fs::path& p) {
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

// Keys are lowered but `name` is not, so the caller must pass it in lower case. The first matching
// header wins.
std::optional<std::string> header_value(const framework::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (base::ascii_lower(k) == name) return v;
  return std::nullopt;
}

}  // namespace

bool is_streamable_media_extension(const fs::path& path) {
  static constexpr std::string_view STREAMABLE[] = {"webm", "flac", "mp4", "m4v", "mov", "mkv",
                                                    "avi",  "mp3",  "wav", "m4a", "aac", "ogg"};
  const std::string ext = library::file_extension(path);
  for (std::string_view s : STREAMABLE)
    if (ext == s) return true;
  return false;
}

// Knows the same extensions as the streamable list above. One added there alone would be served as
// application/octet-stream.
std::string media_mime_type(const fs::path& path) {
  const std::string ext = library::file_extension(path);
  if (ext == "webm") return "video/webm";
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "mkv") return "video/x-matroska";
  if (ext == "avi") return "video/x-msvideo";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "wav") return "audio/wav";
  if (ext == "m4a" || ext == "aac") return "audio/mp4";
  if (ext == "ogg") return "audio/ogg";
  if (ext == "flac") return "audio/flac";
  return "application/octet-stream";
}

capture::SchemeAnswer empty_status_response(int status) { return {status, {}, nullptr, {}}; }

// A header that is not a "bytes=" one, or holds odd characters, counts as absent and gets the
// first chunk. One that starts with "bytes=" but makes no sense gives nothing, which the caller
// turns into 416.
std::optional<MediaRange> media_range(std::optional<std::string_view> header, uint64_t length) {
  // An empty file has no byte to send, and `length - 1` below would wrap round.
  if (length == 0) return std::nullopt;
  if (header) {
    // Bytes above 0x7F are caught whether char is signed (below ' ') or unsigned (above '~').
    for (char c : *header)
      if (c != '\t' && (c < ' ' || c > '~')) header.reset();
  }
  if (header) {
    *header = trim_ascii(*header);
    if (header->size() < 6 || !header->starts_with("bytes=")) header.reset();
  }
  // Without a header these stand: the whole file, cut to OPEN_RANGE_LIMIT at the end.
  uint64_t first = 0, last = length - 1, limit = OPEN_RANGE_LIMIT;
  if (header) {
    std::string_view spec = header->substr(6);
    // The first range of a list is served and the rest dropped: "0-99, 200-299" becomes "0-99".
    spec = trim_ascii(spec.substr(0, spec.find(',')));
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view left_text = trim_ascii(spec.substr(0, dash));
    const std::string_view right_text = trim_ascii(spec.substr(dash + 1));
    const auto left = read_number<uint64_t>(left_text);
    const auto right = read_number<uint64_t>(right_text);
    if (left && right) {
      if (*right < *left) return std::nullopt;
      first = *left;
      last = std::min(*right, length - 1);
      limit = CLOSED_RANGE_LIMIT;
    } else if (right) {
      // `left` is also empty when its text is no number, so "x-5" must be told apart from the
      // suffix form "-5".
      if (!left_text.empty() || *right == 0) return std::nullopt;
      // A suffix longer than the file means all of it: 5000 of 1000 bytes starts at 0, 500 starts
      // at 500.
      first = *right > length ? 0 : length - *right;
      limit = CLOSED_RANGE_LIMIT;
    } else if (left) {
      // Text after the dash that did not parse, an overflowing number included, is refused and not
      // taken as an open end.
      if (!right_text.empty()) return std::nullopt;
      first = *left;
    } else {
      return std::nullopt;
    }
  }
  // Also catches a closed range wholly past the end: "1000-2000" of 1000 bytes has `last` clamped
  // to 999 but `first` still 1000.
  if (first >= length) return std::nullopt;
  // Both ends are inclusive, hence the -1: an open range from 100 ends at 4194403 at the latest.
  last = std::min(last, first + limit - 1);
  return MediaRange{first, last};
}

std::optional<std::string> decode_media_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.push_back(path[i]);
      continue;
    }
    // An escape needs two characters after the "%"; a path ending in "%4" has one.
    if (path.size() - i < 3) return std::nullopt;
    auto byte = read_hex_byte(path.substr(i + 1, 2));
    // A NUL would cut the path short where the system reads it.
    if (!byte || *byte == 0) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
    // With the loop's own step this passes the whole escape. Decoded bytes are not scanned again,
    // so "%2541" gives "%41".
    i += 2;
  }
  return out;
}

std::expected<fs::path, int> readable_media_file(const fs::path& given, const AssetScopeCheck& scope) {
  if (!given.is_absolute()) return std::unexpected(404);
  // No ".." ever reaches the scope test, even one a link would make harmless.
  if (has_dot_dot(given)) return std::unexpected(403);
  std::error_code ec;
  // Resolves links and needs the file to exist, so a missing one ends here as 404. The error_code
  // form reports failure without throwing.
  fs::path canonical = fs::canonical(given, ec);
  if (ec) return std::unexpected(404);
  struct stat st{};
  // Anything but a regular file (a directory, a pipe, a device) is refused
  // before it is opened: a pipe would hold a pool thread for ever.
  const bool regular = ::stat(canonical.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // The canonical path, not the text asked for, is what the scope judges:
  // a link inside the scope never reaches a file outside it.
  if (!is_streamable_media_extension(given) || !is_streamable_media_extension(canonical) || !regular ||
      !scope || !scope(canonical.string()))
    return std::unexpected(403);
  return canonical;
}

MediaFileAnswer media_file_answer(const fs::path& canonical, std::optional<std::string_view> range_header,
                                  std::string_view allow_origin) {
  MediaFileAnswer a;
  // The path is already resolved, so refusing links costs a genuine file nothing.
  auto opened = base::RegularFile::open(canonical, {.refuse_links = true});
  if (!opened) {
    a.status = 404;
    return a;
  }
  auto file = std::make_shared<const base::RegularFile>(std::move(*opened));
  // Taken from the open file, so the range and the Content-Range total describe the file that will
  // be read.
  const uint64_t length = file->size();
  const std::string origin(allow_origin);
  auto range = media_range(range_header, length);
  if (!range) {
    a.status = 416;
    a.headers = {{"Content-Range", "bytes */" + std::to_string(length)}, {"Access-Control-Allow-Origin", origin}};
    return a;
  }
  // Used even when no range was asked for, since the answer may be just the first part of the
  // file.
  a.status = 206;
  a.content_type = media_mime_type(canonical);
  a.headers = {{"Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                     std::to_string(length)},
               {"Accept-Ranges", "bytes"},
               {"Access-Control-Allow-Origin", origin},
               {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"}};
  a.file = std::move(file);
  a.range = *range;
  return a;
}

capture::SchemeAnswer stream_media_file(std::string_view label, const framework::SchemeRequest& request,
                                        const AssetScopeCheck& scope) {
  // Comes before any look at the path, so a refused web view gets 403 whether or not the file
  // exists.
  if (capture::is_untrusted_web_view(label)) return empty_status_response(403);
  std::string_view raw = request.path;
  // Gives remove_prefix a character to take when the path is empty.
  if (raw.empty()) raw = "/";
  raw.remove_prefix(1);
  auto decoded = decode_media_path(raw);
  // What is left must itself be absolute: "/%2Ftmp%2Fa.mp4" decodes to "/tmp/a.mp4", while
  // "/relative%2Fclip.mp4" fails. front() needs the emptiness test before it.
  if (!decoded || !is_valid_utf8(*decoded) || decoded->empty() || decoded->front() != '/')
    return empty_status_response(404);
  auto canonical = readable_media_file(fs::path(*decoded), scope);
  if (!canonical) return empty_status_response(canonical.error());
  MediaFileAnswer answer = media_file_answer(*canonical, header_value(request.headers, "range"), "*");
  // A 416 keeps its Content-Range here; a 404 has no headers to pass on.
  if (answer.status != 206) return {answer.status, std::move(answer.headers), nullptr, {}};
  // Inclusive ends: 0 to 99 is 100 bytes. media_range caps this at CLOSED_RANGE_LIMIT, which
  // bounds the buffer below.
  const uint64_t count = answer.range.last - answer.range.first + 1;
  framework::Bytes body(static_cast<size_t>(count));
  auto got = answer.file->read_at(answer.range.first, body.data(), body.size());
  // The headers promise exactly `count` bytes, so a short read, as when the file shrank after its
  // size was taken, fails whole.
  if (!got || *got != body.size()) return empty_status_response(500);
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", std::move(answer.content_type)},
                                                              {"Content-Length", std::to_string(count)}};
  for (auto& h : answer.headers) headers.push_back(std::move(h));
  return {206, std::move(headers), nullptr, std::move(body)};
}

framework::SchemeHandler mediastream_handler(AssetScopeCheck scope) {
  // Handler and queued jobs share one check, so a job still running keeps it alive after the
  // handler is gone.
  auto shared = std::make_shared<const AssetScopeCheck>(std::move(scope));
  return [shared](const framework::SchemeRequest& request, const std::string& webview_label,
                  framework::SchemeResponder responder) {
    // The file work runs on the blocking pool; the window shell's thread
    // only hands the request over.
    (void)base::global_runtime().spawn_blocking(
        [shared, label = webview_label, request, responder = std::move(responder)]() {
          responder.respond(capture::to_scheme_response(stream_media_file(label, request, *shared)));
        });
  };
}

}  // namespace vantora::media
