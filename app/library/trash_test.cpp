// library_remove with the desktop's real trash: the owned, unchanged copy
// goes to the trash of a scratch XDG data folder, and `gio trash --list`
// (through the GVfs daemons on a private session bus, which see the same
// XDG data folder) shows exactly it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/library/library.h"
#include "app/library/test_fixture.h"
#include "app/shell/test_process.h"
#include "app/user_db/user_db.h"
#include "platform/trash.h"

namespace vantora::library {
namespace {

namespace fs = std::filesystem;

// Runs in a child process that the next test starts with its own XDG data
// folder (GIO reads it once per process); disabled otherwise.
TEST(TrashChild, DISABLED_RemovesThroughTheRealTrash) {
  const char* root_text = std::getenv("VANTORA_LIBRARY_TRASH_ROOT");
  ASSERT_NE(root_text, nullptr);
  const fs::path root(root_text);
  auto opened = user_db::open_songs_db(std::nullopt, root / "data" / user_db::USER_DB_FILE);
  ASSERT_TRUE(opened);
  Ports ports;
  ports.user_db = [&](const std::function<Result<void>(db::Connection&)>& work) { return work(opened->user); };
  ports.folders = Folders{root / "data", root / "Videos"};
  ports.trash = platform::gio_trash().get();
  ports.now_text = [] { return std::string("2026-12-17T07:00:00Z"); };
  auto copied = library_add(ports, {(root / "in" / "sunrise.png").string(), (root / "in" / "grown.png").string()},
                            {}, true, "");
  auto linked = library_add(ports, {(root / "in" / "not-owned.png").string()}, {}, false, "");
  ASSERT_TRUE(copied && linked);
  ASSERT_EQ(copied->added.size(), 2u);
  const fs::path media = root / "Videos" / DEFAULT_MEDIA_FOLDER;
  test::write_file(media / "grown.png", "edited after the copy");
  std::vector<std::string> ids{copied->added[0].id, copied->added[1].id, linked->added[0].id};
  auto removed = library_remove(ports, ids, ids);
  ASSERT_TRUE(removed) << fmt_app_error(removed.error());
  EXPECT_EQ(removed->removed, 3u);
  EXPECT_EQ(removed->trashed, (std::vector<std::string>{"sunrise"}));  // entries by name
  ASSERT_EQ(removed->kept.size(), 1u);
  EXPECT_EQ(removed->kept[0].path, "grown");
  EXPECT_EQ(removed->kept[0].reason, "the file changed since Vantora made it");
}

TEST(LibraryTrash, OnlyOwnedUnchangedFilesReachTheTrash) {
  const fs::path root = test::scratch_dir("trash");
  for (const char* f : {"sunrise.png", "grown.png", "not-owned.png"}) test::write_file(root / "in" / f, f);
  fs::create_directories(root / "data");
  fs::create_directories(root / "xdg");
  auto child = testing::run_process({"env", "XDG_DATA_HOME=" + (root / "xdg").string(),
                                     "VANTORA_LIBRARY_TRASH_ROOT=" + root.string(),
                                     fs::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=TrashChild.DISABLED_RemovesThroughTheRealTrash",
                                     "--gtest_also_run_disabled_tests"});
  ASSERT_EQ(child.exit_code, 0) << child.out;
  const fs::path media = root / "Videos" / DEFAULT_MEDIA_FOLDER;
  auto listed = testing::run_process(
      {"env", "XDG_DATA_HOME=" + (root / "xdg").string(), "dbus-run-session", "--", "gio", "trash", "--list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.out;
  EXPECT_EQ(listed.out, "trash:///sunrise.png\t" + (media / "sunrise.png").string() + "\n");
  EXPECT_FALSE(fs::exists(media / "sunrise.png"));
  EXPECT_TRUE(fs::exists(media / "grown.png"));
  EXPECT_TRUE(fs::exists(root / "in" / "not-owned.png"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vantora::library
