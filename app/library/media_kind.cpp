/*
 * Judges files by name alone: nothing here opens a file or looks at its content. file_extension
 * gives the part after the last dot, and the kind, the refusal sentence and the page check compare
 * it with fixed lists. Because it comes back in lower case, those lists must be written in lower
 * case too. The display name takes the other half, the stem, split at the same dot.
 */
#include "app/library/media_kind.h"

#include <algorithm>
#include <array>

#include "app/base/ascii.h"
#include "app/shell/text.h"

namespace vantora::library {

namespace {

bool one_of(std::string_view ext, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

std::string file_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // ".hidden" is all stem; "." and ".." are no file names at all.
  if (dot == std::string::npos || dot == 0 || name == "..") return {};
  // A name ending in a dot is fine: for "a." the dot is at 1, and substr(2) on a text of length 2
  // gives an empty extension.
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return base::ascii_lower(ext);
}

std::optional<std::string_view> library_kind_for_path(const std::filesystem::path& path) {
  const std::string ext = file_extension(path);
  // The answers view string literals, so they stay valid after ext is gone.
  if (one_of(ext, {"png", "jpg", "jpeg", "gif", "bmp", "svg", "webp", "avif"})) return "image";
  if (one_of(ext, {"mp4", "mov", "m4v", "webm"})) return "video";
  if (ext == "pdf") return "pdf";
  if (ext == "pptx") return "pptx";
  return std::nullopt;
}

std::string_view unsupported_media_reason(const std::filesystem::path& path) {
  const std::string ext = file_extension(path);
  if (ext == "ppt") return "is the old PowerPoint format; save it as .pptx";
  if (ext == "mkv" || ext == "avi") return "cannot be played by Vantora; re-export it as an H.264 MP4";
  return "is not an image, video, PDF or PowerPoint deck";
}

std::string library_display_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return "Media";
  const size_t dot = name.rfind('.');
  std::string_view stem = name;
  // A leading dot does not split, so ".png" keeps its whole name.
  if (dot != std::string::npos && dot != 0) stem = stem.substr(0, dot);
  if (!is_valid_utf8(stem)) return "Media";
  std::string_view trimmed = trim_unicode(stem);
  return trimmed.empty() ? std::string("Media") : std::string(trimmed);
}

bool is_media_extension(const std::filesystem::path& path) {
  // An extension added to library_kind_for_path belongs here too, or the library would hold files
  // that the pages may not load.
  static constexpr std::array<std::string_view, 22> MEDIA = {
      "webm", "flac", "jpeg", "webp", "avif", "pptx", "mp4", "m4v", "mov", "mkv", "avi",
      "mp3",  "wav",  "m4a",  "aac",  "ogg",  "png",  "jpg", "gif", "bmp", "svg", "pdf"};
  const std::string ext = file_extension(path);
  return !ext.empty() && std::find(MEDIA.begin(), MEDIA.end(), ext) != MEDIA.end();
}

}  // namespace vantora::library
