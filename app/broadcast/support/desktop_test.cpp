/*
 * Checks the image listing against real temporary folders, and revealing against a fake launcher
 * and a scripted show_item answer, so no file manager is needed. The Reveal fixture records the
 * URIs offered for showing, while the launcher records what was opened. Comparing the two lists
 * shows which way a path took.
 */
#include "app/broadcast/support/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/shell/test_folder.h"
#include "platform/uri_launcher_fake.h"

namespace vantora::broadcast_support {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(ListFolderImages, ImagesOnlyInNaturalOrderEachAllowed) {
  testing::TempFolder dir("images");
  // Upper case, names without an extension and an image type outside the list are all covered.
  for (const char* name : {"slide10.PNG", "slide2.png", "notes.txt", "photo.jpeg", "README", "a.tiff"})
    touch(dir / name);
  fs::create_directory(dir / "x.png");  // the kind of an entry is not looked at
  fs::create_directory(dir / "sub");
  touch(dir / "sub" / "inner.png");     // no recursion
  std::vector<std::string> allowed;
  auto paths = list_folder_images(dir.path().string(), [&](const std::string& p) { allowed.push_back(p); });
  ASSERT_TRUE(paths.has_value()) << fmt_app_error(paths.error());
  // By bytes "slide10" would sort before "slide2"; here 2 comes before 10 because digit runs
  // compare as numbers.
  const std::vector<std::string> want = {(dir / "photo.jpeg").string(), (dir / "slide2.png").string(),
                                         (dir / "slide10.PNG").string(), (dir / "x.png").string()};
  EXPECT_EQ(*paths, want);
  // The callback gets the same paths in the same sorted order, not in the order the folder was
  // read.
  EXPECT_EQ(allowed, want);
}

// An empty folder is a success with no paths; a missing one is an error carrying the system's
// text.
TEST(ListFolderImages, EmptyAndMissingFolders) {
  testing::TempFolder dir("images-empty");
  auto empty = list_folder_images(dir.path().string());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto missing = list_folder_images((dir / "gone").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(fmt_app_error(missing.error()), "io error: No such file or directory");
}

// shown collects URIs across all calls within one test.
struct Reveal : ::testing::Test {
  testing::TempFolder dir{"reveal"};
  std::shared_ptr<platform::FakeUriLauncher> launcher = std::make_shared<platform::FakeUriLauncher>();
  std::vector<std::string> shown;
  // The returned ports keep the launcher held at the time of the call, so a test that swaps
  // launcher must call ports again.
  RevealPorts ports(std::expected<bool, std::string> show_answer) {
    return {launcher, [this, show_answer](const std::string& uri) {
              shown.push_back(uri);
              return show_answer;
            }};
  }
};

TEST_F(Reveal, AScriptShowsItsFolderAndNeverRuns) {
  const fs::path script = dir / "run me.sh";
  // Running the script would leave the file "ran" behind, which is how a launch would show.
  std::ofstream(script) << "#!/bin/sh\ntouch '" << (dir / "ran").string() << "'\n";
  ::chmod(script.c_str(), 0755);
  // An answer of false stands for a session without a file manager that can show items.
  ASSERT_TRUE(reveal_path(script.string(), ports(false)).has_value());
  EXPECT_EQ(shown, std::vector<std::string>{platform::file_uri(script)});
  EXPECT_EQ(launcher->opened(), std::vector<std::string>{platform::file_uri(dir.path())});
  EXPECT_FALSE(fs::exists(dir / "ran"));
  // With a file manager on the bus the item is shown and nothing else opens.
  launcher = std::make_shared<platform::FakeUriLauncher>();
  ASSERT_TRUE(reveal_path(script.string(), ports(true)).has_value());
  EXPECT_TRUE(launcher->opened().empty());
  // A file manager that fails still leaves the folder.
  ASSERT_TRUE(reveal_path(script.string(), ports(std::unexpected(std::string("no reply")))).has_value());
  // This launcher has been through both the true and the failing answer, so its single entry comes
  // from the failure.
  EXPECT_EQ(launcher->opened(), std::vector<std::string>{platform::file_uri(dir.path())});
}

TEST_F(Reveal, AFolderOpensInTheFileManager) {
  ASSERT_TRUE(reveal_path(dir.path().string(), ports(true)).has_value());
  // A folder goes straight to the launcher, even though show_item would have answered true.
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(launcher->opened(), std::vector<std::string>{platform::file_uri(dir.path())});
}

TEST_F(Reveal, FailuresSayOpenFailed) {
  launcher->fail_with("no handler for inode/directory");
  auto r = reveal_path(dir.path().string(), ports(false));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt_app_error(r.error()), "open failed: no handler for inode/directory");
  // The launcher is still set to fail, yet the text is the missing file's: the path is checked
  // before any port is used.
  auto missing = reveal_path((dir / "gone.mp4").string(), ports(false));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(fmt_app_error(missing.error()), "open failed: No such file or directory");
}

TEST(CameraAccess, StatusAndSettingsTexts) {
  EXPECT_EQ(camera_access_status(), "unknown");
  EXPECT_EQ(fmt_app_error(open_camera_settings().error()),
            "could not open camera settings: not available on this system");
}

}  // namespace
}  // namespace vantora::broadcast_support
