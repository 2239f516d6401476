#include "platform/user_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace vantora::platform {
namespace {

namespace fs = std::filesystem;

// GLib reads user-dirs.dirs (and XDG_CONFIG_HOME) once per process, so this
// is the one test of this program that asks for the user folders.
TEST(UserFolders, VideosFolderComesFromUserDirsFile) {
  fs::path config = fs::temp_directory_path() / ("vantora-user-dirs-" + std::to_string(::getpid()));
  fs::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "# written by the test\nXDG_VIDEOS_DIR=\"/srv/church/Filme\"\n";
  const char* before = std::getenv("XDG_CONFIG_HOME");
  std::string saved = before ? before : "";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  auto videos = user_videos_dir();
  if (before) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(config);
  ASSERT_TRUE(videos);
  EXPECT_EQ(*videos, fs::path("/srv/church/Filme"));
}

}  // namespace
}  // namespace vantora::platform
