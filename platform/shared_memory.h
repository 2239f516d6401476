#pragma once
// Named shared memory (POSIX shm_open + mmap), the stand-in for the system's
// named file mappings. Sections are made for this user only (mode 0600) and
// one found with another owner, or open to others, is refused: whoever could
// write into it could feed its readers any picture.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace vantora::platform {

enum class ShmFailure {
  NotFound,  // no section of that name
  Refused,   // it exists but is not this user's alone
  Failed,    // the system refused; `message` says why
  TooSmall,  // smaller than asked for
  MapFailed, // it could not be mapped
};

struct ShmError {
  ShmFailure kind = ShmFailure::Failed;
  std::string message;
};

// One mapped view of a section, with its descriptor; unmapped and closed when
// dropped. Never copied.
class SharedMapping {
 public:
  SharedMapping() = default;
  SharedMapping(SharedMapping&& o) noexcept;
  SharedMapping& operator=(SharedMapping&& o) noexcept;
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  ~SharedMapping();

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool valid() const { return data_ != nullptr; }

 private:
  friend std::expected<SharedMapping, ShmError> map_shared(int fd, size_t min_size, bool writable);
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
};

// `name` is a POSIX shared-memory name ("/Something"). Creates the section
// (all zero bytes) when missing or opens this user's existing one, grows it to
// `size` when it is smaller, and maps all of it for reading and writing.
std::expected<SharedMapping, ShmError> create_shared_memory(const std::string& name, size_t size);
// Opens an existing section of this user; refused when it is smaller than
// `min_size`.
std::expected<SharedMapping, ShmError> open_shared_memory(const std::string& name, size_t min_size, bool writable);
// Removes the name; sections still mapped stay until their last view goes.
void remove_shared_memory(const std::string& name);

}  // namespace vantora::platform
