#include "platform/trash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/shell/test_process.h"

namespace vantora::platform {
namespace {
namespace fs = std::filesystem;

// Runs in a child process that the next test starts with its own trash
// folder (GIO reads XDG_DATA_HOME once per process); disabled otherwise.
TEST(TrashChild, DISABLED_MovesTheGivenFile) {
  const char* file = std::getenv("VANTORA_TRASH_CHILD_FILE");
  ASSERT_NE(file, nullptr);
  auto r = gio_trash()->move_to_trash(file);
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

TEST(GioTrash, MovesAFileIntoTheTrash) {
  // The system's temporary folder is often a memory file system, which GIO
  // gives no trash; the build tree is on a real disk.
  fs::path dir = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("vantora-trash-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "xdg");
  fs::path file = dir / "sermon notes.txt";
  std::ofstream(file) << "keep me";
  auto r = testing::run_process({"env", "XDG_DATA_HOME=" + (dir / "xdg").string(),
                            "VANTORA_TRASH_CHILD_FILE=" + file.string(), fs::read_symlink("/proc/self/exe").string(),
                            "--gtest_filter=TrashChild.DISABLED_MovesTheGivenFile",
                                 "--gtest_also_run_disabled_tests"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir / "xdg" / "Trash" / "files" / "sermon notes.txt"));
  fs::remove_all(dir);
}

TEST(GioTrash, AFileSystemWithoutATrashLeavesTheFile) {
  ASSERT_TRUE(fs::is_directory("/dev/shm")) << "no /dev/shm: shared memory is missing from this system";
  fs::path file = fs::path("/dev/shm") / ("vantora-trash-" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  auto r = gio_trash()->move_to_trash(file);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, TrashFailure::NoTrash) << r.error().message;
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file);

  auto relative = gio_trash()->move_to_trash("notes.txt");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().kind, TrashFailure::NoTrash);
}

}  // namespace
}  // namespace vantora::platform
