#pragma once
// Files put into a folder whole or not at all. The bytes go to a hidden part
// beside the target (".<name>.<pid>-<n>.part"), are flushed to the disk and
// only then take the target's name, in one step; a kill or a power cut
// leaves the old file or none, never a cut one. Parts that no running writer
// holds any more are leftovers, which a folder's next scan removes.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/base/file.h"

namespace vantora::base {

class PartFile {
 public:
  // Created exclusively in `target`'s folder; nothing of `target` is touched.
  static std::expected<PartFile, FileError> create(const std::filesystem::path& target, mode_t mode = 0644);

  PartFile(PartFile&& o) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  ~PartFile();  // an unplaced part is removed

  const std::filesystem::path& path() const { return path_; }
  std::expected<void, FileError> write(std::string_view bytes);
  // The whole of an open file, from its first byte.
  std::expected<void, FileError> copy_from(int fd);
  // Flushed, then named `target`, replacing a file of that name.
  std::expected<void, FileError> replace(const std::filesystem::path& target);
  // Flushed, then named `target` unless that name is taken: false then, and
  // the part stays for another name.
  std::expected<bool, FileError> place_new(const std::filesystem::path& target);

 private:
  PartFile(std::filesystem::path path, int fd);
  std::expected<void, FileError> flush();
  void placed(const std::filesystem::path& target);
  std::filesystem::path path_;
  int fd_ = -1;
  bool flushed_ = false;
};

// The whole of `bytes` as `target`, replacing it, by way of a part.
std::expected<void, FileError> write_whole_file(const std::filesystem::path& target, std::string_view bytes,
                                                mode_t mode = 0644);

// A name of the parts above.
bool is_part_file_name(std::string_view name);
// Removes the parts in `folder` (not below it) whose writer is gone: one of
// another process no longer running, or one of this process it no longer
// writes. Answers how many went.
size_t remove_abandoned_parts(const std::filesystem::path& folder);

}  // namespace vantora::base
