/*
 * Proposes a file name for an overlay, reads a chosen overlay file back as text, and writes one
 * through the library's replacing write. The size and UTF-8 checks are made on reading; writing
 * passes the text on unchecked.
 */
#include "app/broadcast/overlay_files.h"

#include "app/base/file.h"
#include "app/library/media_folder.h"
#include "app/notes/export.h"
#include "app/shell/text.h"

namespace vantora::broadcast {

std::string overlay_file_name(std::string_view suggested_name) {
  const std::string slug = notes::file_name_slug(suggested_name);
  std::string name(trim_unicode(slug));
  if (name.empty()) name = "overlay";
  return name + std::string(OVERLAY_FILE_SUFFIX);
}

Result<std::string> read_overlay_file(const std::filesystem::path& path) {
  auto file = base::RegularFile::open(path);
  if (!file) return fail(AppError::io(file.error().message));
  std::string text;
  // One byte past the limit tells a file that is too large.
  const uint64_t want = OVERLAY_FILE_LIMIT_BYTES + 1;
  // A 10-byte file gets an 11-byte buffer: the first read can fill 10, and the spare byte lets the
  // next read return 0 and end the loop.
  text.resize(static_cast<size_t>(std::min<uint64_t>(file->size(), OVERLAY_FILE_LIMIT_BYTES) + 1));
  uint64_t got = 0;
  while (got < want) {
    if (got == text.size()) text.resize(static_cast<size_t>(want));  // the file grew since it was opened
    auto n = file->read_at(got, text.data() + got, text.size() - got);
    if (!n) return fail(AppError::io(n.error().message));
    if (*n == 0) break;
    got += *n;
  }
  // A file of exactly the limit passes; the extra byte is what makes got exceed it.
  if (got > OVERLAY_FILE_LIMIT_BYTES) return fail(AppError::msg("overlay file too large (limit ~4 MB)"));
  text.resize(static_cast<size_t>(got));
  if (!is_valid_utf8(text)) return fail(AppError::io("stream did not contain valid UTF-8"));
  return text;
}

Result<void> write_overlay_file(const std::filesystem::path& path, std::string_view contents) {
  return library::write_file_replacing(path, contents);
}

}  // namespace vantora::broadcast
