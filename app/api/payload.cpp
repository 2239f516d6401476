#include "app/api/payload.h"

#include <chrono>

#include "app/base/file.h"
#include "app/shell/digest.h"
#include "app/shell/text.h"

namespace vantora::api {
namespace {

std::optional<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  auto file = base::RegularFile::open(path);
  if (!file) return std::nullopt;
  auto bytes = file->read_all(max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::string upload_file_name(const std::filesystem::path& path) {
  std::string s = path.string();
  // A trailing separator, or a trailing "." component, names the folder before it.
  for (;;) {
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    else if (s.size() > 2 && s.ends_with("/.")) s.resize(s.size() - 2);
    else break;
  }
  auto slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == ".." || last == ".") return "file";
  return utf8_lossy(last);
}

std::string upload_content_type(const std::filesystem::path& path) {
  const std::string s = path.string();
  auto dot = s.rfind('.');
  const std::string ext = base::ascii_lower(dot == std::string::npos ? s : s.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "log" || ext == "txt") return "text/plain";
  return "image/png";
}

std::optional<UploadPart> read_upload_part(std::string name, const std::filesystem::path& path) {
  auto bytes = read_file(path, UPLOAD_FILE_LIMIT_BYTES);
  if (!bytes) return std::nullopt;
  return UploadPart{std::move(name), upload_file_name(path), upload_content_type(path), std::move(*bytes)};
}

std::optional<UploadPart> read_upload_part_capped(std::string name, const std::filesystem::path& path,
                                                  uint64_t limit) {
  auto part = read_upload_part(std::move(name), path);
  if (!part || part->bytes.size() <= limit) return part;
  part->bytes = truncate_with_marker(utf8_lossy(part->bytes), static_cast<size_t>(limit));
  return part;
}

std::string multipart_boundary_at(int64_t unix_ns) {
  return "----Vantora" + sha256_hex(std::to_string(unix_ns < 0 ? 0 : unix_ns)).substr(0, 24);
}

std::string multipart_boundary() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return multipart_boundary_at(ns.count());
}

std::string build_multipart_body(std::string_view boundary, const std::vector<FormField>& fields,
                                 const std::vector<UploadPart>& parts) {
  std::string out;
  const std::string b(boundary);
  for (const auto& [name, value] : fields) {
    out += "--" + b + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    out += value + "\r\n";
  }
  for (const auto& p : parts) {
    out += "--" + b + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + p.name + "\"; filename=\"" + percent_encode_component(p.file_name) + "\"\r\n";
    out += "Content-Type: " + p.content_type + "\r\n\r\n";
    out += p.bytes;
    out += "\r\n";
  }
  out += "--" + b + "--\r\n";
  return out;
}

std::string percent_encode_component(std::string_view text) { return percent_encode(text); }

}  // namespace vantora::api
