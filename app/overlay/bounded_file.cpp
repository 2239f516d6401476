#include "app/overlay/bounded_file.h"

#include "app/base/file.h"

namespace vantora::overlay {

std::optional<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes) {
  auto file = base::RegularFile::open(path);
  if (!file) return std::nullopt;
  auto bytes = file->read_all(max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace vantora::overlay
