#include <glib.h>

#include "platform/user_folders.h"

namespace vantora::platform {

std::optional<std::filesystem::path> user_videos_dir() {
  const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
  if (dir == nullptr || *dir != '/') return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace vantora::platform
