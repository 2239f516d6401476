#pragma once
// Regular files opened for reading from paths that come from outside (a
// theme's picture, a page's media file): the open never blocks on a named
// pipe or a device, and nothing but a regular file is ever read.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vantora::base {

struct FileError {
  enum class Kind { Missing, NotRegular, Io };
  Kind kind = Kind::Io;
  int code = 0;         // errno, 0 for NotRegular
  std::string message;  // the system's text, or "not a regular file"
};

struct OpenRule {
  // The path is already canonical: a link at its end is refused instead of
  // followed, so nothing can be swapped in between the check and the open.
  bool refuse_links = false;
};

class RegularFile {
 public:
  // Checked by path, opened with O_NONBLOCK (and O_NOFOLLOW when asked),
  // then checked again on the descriptor.
  static std::expected<RegularFile, FileError> open(const std::filesystem::path& path, OpenRule rule = {});

  RegularFile(RegularFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  RegularFile& operator=(RegularFile&& o) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // The size when it was opened.
  uint64_t size() const { return size_; }
  // Reads up to `n` bytes at `offset` (fewer only at the end of the file).
  std::expected<size_t, FileError> read_at(uint64_t offset, void* buf, size_t n) const;
  // The whole file; fails as Io when it is larger than `max_bytes`.
  std::expected<std::string, FileError> read_all(uint64_t max_bytes) const;

 private:
  RegularFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace vantora::base
