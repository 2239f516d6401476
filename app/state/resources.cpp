/*
 * Builds an ordered list of candidate folders from the executable's path and returns the first
 * that holds the Bible file.
 */
#include "app/state/resources.h"

#include <system_error>
#include <vector>

namespace vantora::state {

std::optional<std::filesystem::path> resource_dir_for_executable(const std::filesystem::path& exe) {
  if (exe.empty()) return std::nullopt;
  std::error_code ec;
  // Links are resolved first, so a linked executable is searched from its real folder.
  std::filesystem::path folder = std::filesystem::weakly_canonical(exe, ec).parent_path();
  if (ec || folder.empty()) folder = exe.parent_path();
  std::filesystem::path installed = (folder.parent_path() / "share" / "vantora").lexically_normal();
  std::vector<std::filesystem::path> candidates = {installed};
  std::filesystem::path up = folder;
  for (int i = 0; i < 4 && !up.empty(); ++i) {
    candidates.push_back(up);
    // A root folder is its own parent, so climbing further would only repeat it.
    if (up == up.parent_path()) break;
    up = up.parent_path();
  }
  for (const auto& c : candidates)
    if (std::filesystem::exists(c / "data" / "bible.db", ec)) return c;
  return installed;
}

}  // namespace vantora::state
