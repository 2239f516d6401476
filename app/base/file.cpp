#include "app/base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantora::base {

namespace {
FileError system_error(int code) {
  return FileError{code == ENOENT || code == ENOTDIR ? FileError::Kind::Missing : FileError::Kind::Io, code,
                   std::strerror(code)};
}

FileError not_regular() { return FileError{FileError::Kind::NotRegular, 0, "not a regular file"}; }
}  // namespace

std::expected<RegularFile, FileError> RegularFile::open(const std::filesystem::path& path, OpenRule rule) {
  struct stat st{};
  // The first check keeps the open itself away from pipes and devices; the
  // second, on the descriptor, catches anything swapped in meanwhile.
  int rc = rule.refuse_links ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(system_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (rule.refuse_links) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(not_regular());
    return std::unexpected(system_error(errno));
  }
  RegularFile file(fd, 0);
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  file.size_ = static_cast<uint64_t>(st.st_size);
  return file;
}

RegularFile& RegularFile::operator=(RegularFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    o.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<size_t, FileError> RegularFile::read_at(uint64_t offset, void* buf, size_t n) const {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

std::expected<std::string, FileError> RegularFile::read_all(uint64_t max_bytes) const {
  if (size_ > max_bytes) return std::unexpected(FileError{FileError::Kind::Io, EFBIG, std::strerror(EFBIG)});
  std::string bytes(size_, '\0');
  auto got = read_at(0, bytes.data(), bytes.size());
  if (!got) return std::unexpected(got.error());
  bytes.resize(*got);
  return bytes;
}

}  // namespace vantora::base
