#pragma once
// An append-only file written through a memory buffer, so the many small
// blocks a recording arrives in become few large writes. What the file holds
// is always a run of whole accepted blocks: a block whose write fails is cut
// back off the file, and buffered bytes are only dropped once they are on disk.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/shell/error.h"

namespace vantora::broadcast {

class BufferedFile {
 public:
  static constexpr size_t DEFAULT_CAPACITY = 1 << 20;

  // Takes over `fd`, a file open for writing at its end.
  explicit BufferedFile(int fd, size_t capacity = DEFAULT_CAPACITY);
  BufferedFile(BufferedFile&& o) noexcept;
  BufferedFile& operator=(BufferedFile&& o) noexcept;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  // Writes out what is buffered (failures ignored) and closes.
  ~BufferedFile();

  // A block that fits the free buffer space is kept in memory; a larger one
  // first writes the buffer out, then goes straight to the file when it is at
  // least the buffer's size. A failure leaves the block unaccepted and every
  // byte accepted before it either in the file or still buffered.
  Result<void> append(std::span<const uint8_t> bytes);
  // The first case of append alone: keeps the block when it fits the free
  // buffer space; false, with nothing done, when taking it means a write.
  bool buffer_if_room(std::span<const uint8_t> bytes);
  Result<void> flush();
  // Drops everything after the first `size` bytes, buffered or written.
  Result<void> truncate_to(uint64_t size);
  // Flushes, then closes; the file is closed whatever the outcome.
  Result<void> close();

  bool is_open() const { return fd_ >= 0; }
  size_t buffered() const { return buffer_.size(); }
  // Bytes that have reached the file.
  uint64_t written() const { return written_; }

 private:
  int fd_ = -1;
  size_t capacity_ = DEFAULT_CAPACITY;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
};

}  // namespace vantora::broadcast
