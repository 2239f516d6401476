/*
 * Gathers small blocks in memory and hands them to a POSIX descriptor in larger writes. Blocks
 * enter through append, which tries buffer_if_room first and otherwise flushes, then keeps the
 * block or writes it directly. The buffer is the unwritten tail of the file, and written_ is the
 * offset where that tail begins; truncate_to relies on this. No lock is taken here, so callers
 * that share an object must keep their calls apart.
 */
#include "app/broadcast/buffered_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantora::broadcast {

namespace {

struct WriteOutcome {
  size_t written = 0;
  int err = 0;
};

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. The count
// stays valid when err is set, which lets flush drop exactly the part that got out.
WriteOutcome write_fully(int fd, const uint8_t* p, size_t n) {
  WriteOutcome out;
  while (out.written < n) {
    ssize_t w = ::write(fd, p + out.written, n - out.written);
    if (w < 0) {
      if (errno == EINTR) continue;
      out.err = errno;
      return out;
    }
    if (w == 0) {
      out.err = EIO;
      return out;
    }
    out.written += static_cast<size_t>(w);
  }
  return out;
}

AppError io_errno(int err) { return AppError::io(std::strerror(err)); }

}  // namespace

BufferedFile::BufferedFile(int fd, size_t capacity) : fd_(fd), capacity_(capacity == 0 ? 1 : capacity) {
  buffer_.reserve(capacity_);
  if (fd_ >= 0) {
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end > 0) written_ = static_cast<uint64_t>(end);
  }
}

// The source is left with fd_ at -1, so its destructor cannot close the descriptor that has moved
// here.
BufferedFile::BufferedFile(BufferedFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), capacity_(o.capacity_), buffer_(std::move(o.buffer_)), written_(o.written_) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& o) noexcept {
  if (this != &o) {
    (void)close();
    fd_ = std::exchange(o.fd_, -1);
    capacity_ = o.capacity_;
    buffer_ = std::move(o.buffer_);
    written_ = o.written_;
  }
  return *this;
}

BufferedFile::~BufferedFile() { (void)close(); }

Result<void> BufferedFile::flush() {
  if (buffer_.empty()) return {};
  if (fd_ < 0) return fail(io_errno(EBADF));
  WriteOutcome w = write_fully(fd_, buffer_.data(), buffer_.size());
  // What reached the file leaves the buffer; the rest waits for the next try.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(w.written));
  written_ += w.written;
  if (w.err != 0) return fail(io_errno(w.err));
  return {};
}

bool BufferedFile::buffer_if_room(std::span<const uint8_t> bytes) {
  // The subtraction cannot wrap, because the buffer never grows past capacity_.
  if (fd_ < 0 || bytes.size() > capacity_ - buffer_.size()) return false;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return true;
}

Result<void> BufferedFile::append(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return fail(io_errno(EBADF));
  if (buffer_if_room(bytes)) return {};
  TRY(flush());
  // The buffer is empty here. With a capacity of 8, a block of 7 now waits in memory and one of 8
  // is written directly.
  if (bytes.size() < capacity_) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  WriteOutcome w = write_fully(fd_, bytes.data(), bytes.size());
  if (w.err != 0) {
    // Half a block would stand between whole ones; the file goes back to
    // where it was, so the sender may try the block again.
    if (w.written > 0 && ::ftruncate(fd_, static_cast<off_t>(written_)) == 0) {
      (void)::lseek(fd_, 0, SEEK_END);
    } else {
      written_ += w.written;
    }
    return fail(io_errno(w.err));
  }
  written_ += w.written;
  return {};
}

Result<void> BufferedFile::truncate_to(uint64_t size) {
  if (size >= written_) {
    // The cut falls in the buffered tail: with 8 bytes written and 5 buffered, a size of 10 keeps
    // 2 of the 5, and a size of 13 or more changes nothing.
    if (size - written_ < buffer_.size()) buffer_.resize(static_cast<size_t>(size - written_));
    return {};
  }
  if (fd_ < 0) return fail(io_errno(EBADF));
  buffer_.clear();
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(io_errno(errno));
  (void)::lseek(fd_, 0, SEEK_END);
  written_ = size;
  return {};
}

Result<void> BufferedFile::close() {
  if (fd_ < 0) return {};
  Result<void> flushed = flush();
  // The descriptor is given up even after a failed flush, so a second close does nothing. A flush
  // error is answered in preference to a close error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && flushed) return fail(io_errno(errno));
  return flushed;
}

}  // namespace vantora::broadcast
