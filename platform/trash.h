#pragma once
// Moving a file to the desktop's trash (the freedesktop.org trash, through
// GIO). A file system without a trash leaves the file where it is.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vantora::platform {

enum class TrashFailure {
  NoTrash,   // the file's file system has no trash (or the path is not absolute)
  Refused,   // the trash refused the file; `code` holds the system's code
  NotMoved,  // the operation was cancelled
};

struct TrashError {
  TrashFailure kind = TrashFailure::Refused;
  int code = 0;
  std::string message;
};

class Trash {
 public:
  virtual ~Trash() = default;
  virtual std::expected<void, TrashError> move_to_trash(const std::filesystem::path& file) = 0;
};

std::shared_ptr<Trash> gio_trash();

}  // namespace vantora::platform
