/*
 * Creates, opens and maps named sections, and hands each out as a SharedMapping that owns both the
 * view and the descriptor. Creating and opening each get a descriptor, check owner and mode on
 * that descriptor, and then pass it to map_shared, which checks the size and maps the whole
 * section. From that call on the descriptor belongs to map_shared, which closes it on failure.
 * Errors travel back as ShmError values, with errno saved before close can overwrite it.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantora::platform {

SharedMapping::SharedMapping(SharedMapping&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), fd_(std::exchange(o.fd_, -1)) {}

SharedMapping& SharedMapping::operator=(SharedMapping&& o) noexcept {
  if (this != &o) {
    // Takes over the old view, which is unmapped and closed when this block ends.
    SharedMapping gone(std::move(*this));
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

SharedMapping::~SharedMapping() {
  if (data_ != nullptr) ::munmap(data_, size_);
  if (fd_ >= 0) ::close(fd_);
}

namespace {

ShmError system_error(int err) { return ShmError{ShmFailure::Failed, std::strerror(err)}; }

// Ours alone: owned by this user and closed to everyone else.
bool ours_alone(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

}  // namespace

std::expected<SharedMapping, ShmError> map_shared(int fd, size_t min_size, bool writable) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(system_error(err));
  }
  // An empty section is refused even for a min_size of 0, since mmap does not accept a length of
  // 0.
  if (st.st_size < 0 || static_cast<size_t>(st.st_size) < min_size || st.st_size == 0) {
    ::close(fd);
    return std::unexpected(ShmError{ShmFailure::TooSmall, "the section is smaller than expected"});
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    int err = errno;
    ::close(fd);
    return std::unexpected(ShmError{ShmFailure::MapFailed, std::strerror(err)});
  }
  SharedMapping m;
  m.data_ = static_cast<uint8_t*>(p);
  m.size_ = size;
  m.fd_ = fd;
  return m;
}

std::expected<SharedMapping, ShmError> create_shared_memory(const std::string& name, size_t size) {
  // Without O_EXCL an existing section is opened as it is, so its owner and mode must be checked
  // below.
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(system_error(err));
  }
  // One of ours left open to others by an older run is closed to them.
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::fchmod(fd, 0600) == 0) st.st_mode &= ~077;
  if (!ours_alone(st)) {
    ::close(fd);
    return std::unexpected(ShmError{ShmFailure::Refused, "the section belongs to someone else or is open to others"});
  }
  // Only ever grows, and the added bytes read as zero. Shrinking would pull pages out from under
  // views that are still mapped.
  if (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(system_error(err));
  }
  return map_shared(fd, size, true);
}

std::expected<SharedMapping, ShmError> open_shared_memory(const std::string& name, size_t min_size, bool writable) {
  int fd = ::shm_open(name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return std::unexpected(ShmError{ShmFailure::NotFound, std::strerror(err)});
    return std::unexpected(system_error(err));
  }
  struct stat st{};
  // A failed fstat is reported as Refused too, since the owner is then unknown.
  if (::fstat(fd, &st) != 0 || !ours_alone(st)) {
    ::close(fd);
    return std::unexpected(ShmError{ShmFailure::Refused, "the section belongs to someone else or is open to others"});
  }
  return map_shared(fd, min_size, writable);
}

// The result is ignored, so removing a missing name does nothing.
void remove_shared_memory(const std::string& name) { ::shm_unlink(name.c_str()); }

}  // namespace vantora::platform
