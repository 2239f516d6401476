#pragma once
// What requests to the cloud service carry: files read for upload, the
// multipart body with its boundary, and percent-encoded path parts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::api {

// No upload reads more than this from disk (a larger file counts as unreadable).
inline constexpr uint64_t UPLOAD_FILE_LIMIT_BYTES = 32ull << 20;

struct UploadPart {
  std::string name;  // the form field
  std::string file_name;
  std::string content_type;
  std::string bytes;
  bool operator==(const UploadPart&) const = default;
};

using FormField = std::pair<std::string, std::string>;

// The last path component as text ("file" when there is none), and the
// content type from the text after the path's last ".".
std::string upload_file_name(const std::filesystem::path& path);
std::string upload_content_type(const std::filesystem::path& path);

// The whole file (a regular file only); none when it cannot be read.
std::optional<UploadPart> read_upload_part(std::string name, const std::filesystem::path& path);
// The same; a file longer than `limit` is read as UTF-8 text (invalid
// sequences replaced) and cut with the truncation marker.
std::optional<UploadPart> read_upload_part_capped(std::string name, const std::filesystem::path& path,
                                                  uint64_t limit);

// "----Vantora" and 24 hex digits of the SHA-256 of the time in nanoseconds.
std::string multipart_boundary();
std::string multipart_boundary_at(int64_t unix_ns);

// File names are percent-encoded (a quote or line break in a name would
// otherwise end the header); names and values go as they are.
std::string build_multipart_body(std::string_view boundary, const std::vector<FormField>& fields,
                                 const std::vector<UploadPart>& parts);

// Letters, digits and "-._~" kept; every other byte as %XX (upper case).
std::string percent_encode_component(std::string_view text);

}  // namespace vantora::api
