/*
 * Checks how the media folder is chosen, stored and filled, using real folders, links and
 * processes. The fixture gives an app data folder and a Videos folder, and media() is the default
 * that follows from them. Several tests call resolve_media_dir first to have that folder created.
 * The last test kills a copy in a child process and then uses library_scan_folder to clear what it
 * left.
 */
#include "app/library/media_folder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/library/test_fixture.h"
#include "app/shell/log.h"

namespace vantora::library {
namespace {

using test::read_file;
using test::write_file;

class MediaFolder : public test::LibraryFixture {};

// Covers the places a dot can stand: before an extension, nowhere, only at the start, and more
// than once.
TEST(CopyNames, NumberedNames) {
  struct Case {
    const char* name;
    unsigned n;
    const char* want;
  } cases[] = {
      {"talk.mp4", 3, "talk (3).mp4"}, {"README", 2, "README (2)"}, {".hidden", 2, ".hidden (2)"},
      {"a.b.c", 2, "a.b (2).c"},       {"photo.png", 12, "photo (12).png"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.want);
}

TEST_F(MediaFolder, DefaultIsVideosFolderCreatedOnFirstUse) {
  // The folder must not exist yet, or the check that resolving creates it would prove nothing.
  EXPECT_FALSE(fs::exists(media()));
  auto dir = resolve_media_dir(ports.folders);
  ASSERT_TRUE(dir) << fmt_app_error(dir.error());
  EXPECT_EQ(*dir, media());
  EXPECT_TRUE(fs::is_directory(media()));

  // Without a Videos folder: the app data folder's "media"; without either,
  // the configuration error.
  auto no_videos = resolve_media_dir(Folders{app_data, std::nullopt});
  ASSERT_TRUE(no_videos);
  EXPECT_EQ(*no_videos, app_data / "media");
  // With neither folder known there is nowhere to put media, and the error names the app data
  // folder, the last place tried.
  auto none = resolve_media_dir(Folders{});
  ASSERT_FALSE(none);
  EXPECT_EQ(fmt_app_error(none.error()), "configuration error: app data dir not resolved");
}

TEST_F(MediaFolder, UnusableChosenFolderFallsBackWithAWarning) {
  write_file(root / "a-file", "x");
  // "a-file" is a regular file, so no folder can be made below it. The spaces and the line end
  // around the path check that the stored text is trimmed before use, and the warning below shows
  // it trimmed.
  write_file(app_data / MEDIA_DIR_FILE, "  " + (root / "a-file" / "Media").string() + "\n");
  auto dir = resolve_media_dir(ports.folders);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, media());
  auto lines = recent_diag_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, "warn");
  EXPECT_EQ(lines.back().msg,
            "Custom media folder unavailable, using default: " + (root / "a-file" / "Media").string());
}

TEST_F(MediaFolder, SettingAndClearingTheChosenFolder) {
  const fs::path chosen = root / "Church Media";
  // The folder does not exist beforehand: setting it creates it and stores the path without the
  // spaces around it.
  auto set = set_media_folder(ports.folders, "  " + chosen.string() + " ");
  ASSERT_TRUE(set) << fmt_app_error(set.error());
  EXPECT_EQ(*set, chosen);
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(read_file(app_data / MEDIA_DIR_FILE), chosen.string());

  // A folder that cannot be made leaves the earlier choice in place.
  write_file(root / "blocker", "x");
  auto refused = set_media_folder(ports.folders, (root / "blocker" / "sub").string());
  // Setting an unusable folder is an error, while resolve_media_dir falls back when a stored one
  // is unusable. The operator learns of it at once and the earlier choice stays.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Io);
  EXPECT_EQ(read_file(app_data / MEDIA_DIR_FILE), chosen.string());

  // No path and a blank path both mean going back to the default. The choice is set again in each
  // round, so each form has a stored file to remove.
  for (std::optional<std::string> reset : {std::optional<std::string>{}, std::optional<std::string>{"   "}}) {
    ASSERT_TRUE(set_media_folder(ports.folders, chosen.string()));
    auto back = set_media_folder(ports.folders, reset);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, media());
    EXPECT_FALSE(fs::exists(app_data / MEDIA_DIR_FILE));
  }
  // A Videos folder would be enough to resolve the default, but the stored choice lies in app
  // data, so the call fails without it.
  EXPECT_FALSE(set_media_folder(Folders{std::nullopt, videos}, std::nullopt));
}

TEST_F(MediaFolder, CopiesTakeTheNextFreeNameAndNeverOverwrite) {
  ASSERT_TRUE(resolve_media_dir(ports.folders));
  write_file(media() / "talk.mp4", "first");
  write_file(media() / "talk (2).mp4", "second");
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {{"talk.mp4", "talk (3).mp4"}, {"README", "README"}, {"README", "README (2)"},
               {".hidden", ".hidden"},       {".hidden", ".hidden (2)"}, {"a.b.c", "a.b.c"}, {"a.b.c", "a.b (2).c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const fs::path source = root / "outside" / c.source;
    // The content carries the expected name, so reading the copy back shows that this very source
    // was copied there.
    write_file(source, std::string("content of ") + c.want);
    auto copied = copy_into_media_dir(ports.folders, source);
    ASSERT_TRUE(copied) << fmt_app_error(copied.error());
    EXPECT_EQ(*copied, media() / c.want);
    EXPECT_EQ(read_file(*copied), std::string("content of ") + c.want);
  }
  EXPECT_EQ(read_file(media() / "talk.mp4"), "first");
  EXPECT_EQ(read_file(media() / "talk (2).mp4"), "second");

  // A dangling link holds its name too: the copy goes past it.
  fs::create_symlink(root / "nowhere", media() / "clip.mp4");
  write_file(root / "outside" / "clip.mp4", "clip");
  auto past_link = copy_into_media_dir(ports.folders, root / "outside" / "clip.mp4");
  ASSERT_TRUE(past_link);
  EXPECT_EQ(*past_link, media() / "clip (2).mp4");
  // Had the copy been written through the link, the file would have appeared at the link's target.
  EXPECT_FALSE(fs::exists(root / "nowhere"));
}

TEST_F(MediaFolder, AFileAlreadyInsideIsNotCopied) {
  ASSERT_TRUE(resolve_media_dir(ports.folders));
  write_file(media() / "sub" / "photo.png", "p");
  // Given through ".." and a link into the folder: still inside, answered unchanged.
  fs::create_directory_symlink(media(), root / "link-to-media");
  // The answer must equal the path as given in each form, so a caller gets back its own spelling
  // and not a resolved one.
  for (fs::path given : {media() / "sub" / "photo.png", media() / "sub" / ".." / "sub" / "photo.png",
                         root / "link-to-media" / "sub" / "photo.png"}) {
    auto copied = copy_into_media_dir(ports.folders, given);
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, given);
  }
  // The folder still holds one file, so none of the three calls made a copy beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(media() / "sub"), fs::directory_iterator()), 1);
  // A missing source is an io error and leaves nothing behind.
  auto missing = copy_into_media_dir(ports.folders, root / "gone.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  EXPECT_FALSE(fs::exists(media() / "gone.png"));
}

TEST_F(MediaFolder, ContainmentResolvesDotsAndLinks) {
  write_file(root / "inside" / "a.png", "a");
  write_file(root / "outside" / "b.png", "b");
  fs::create_symlink(root / "outside" / "b.png", root / "inside" / "escape.png");
  EXPECT_TRUE(canonical_inside(root / "inside" / "a.png", root / "inside"));
  EXPECT_FALSE(canonical_inside(root / "inside" / ".." / "outside" / "b.png", root / "inside"));
  // The link lies inside but its target does not, and the target decides.
  EXPECT_FALSE(canonical_inside(root / "inside" / "escape.png", root / "inside"));
  // A folder does not lie inside itself.
  EXPECT_FALSE(canonical_inside(root / "inside", root / "inside"));
  // This path does not exist, so it has no canonical form and the answer is false.
  EXPECT_FALSE(canonical_inside(root / "inside-other" / "a.png", root / "inside"));
}

// A copy killed at any moment leaves the media folder with whole files
// only: nothing under a real name is cut short, and the next scan of the
// folder removes what the copy left half-written.
TEST_F(MediaFolder, ACopyKilledMidwayLeavesNoCutFileAndTheNextScanClearsItsPart) {
  // 32 MiB gives the copy enough work for the kill to land while bytes are still being written.
  constexpr size_t SIZE = 32u << 20;
  const fs::path source = root / "talk.mp4";
  {
    std::string bytes(SIZE, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
    write_file(source, bytes);
  }
  ASSERT_TRUE(resolve_media_dir(ports.folders));
  // The delays spread the kill over different moments of the copy. Copies that finish in an early
  // round stay in the folder, and later rounds check them again.
  for (int delay_ms : {0, 1, 3, 8}) {
    SCOPED_TRACE("killed " + std::to_string(delay_ms) + " ms after the copy began");
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The watch is set before the fork, so the first file the child creates cannot be missed.
    ASSERT_GE(::inotify_add_watch(watch, media().c_str(), IN_CREATE), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it does not run the rest of the test or the exit handlers
    // it inherited from the parent.
    if (child == 0) {
      auto copied = copy_into_media_dir(ports.folders, source);
      ::_exit(copied ? 0 : 1);
    }
    pollfd p{watch, POLLIN, 0};
    // Waits up to 30 seconds for the copy to create its first file, so the delay counts from there
    // and not from the start of the process.
    const int ready = ::poll(&p, 1, 30'000);
    ::close(watch);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    int status = 0;
    // The child is killed and collected before ready is checked, so a failure there leaves no
    // process running.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(ready, 1) << "the copy never created a file";
    for (const auto& e : fs::directory_iterator(media())) {
      const std::string name = e.path().filename().string();
      // Hidden files are allowed at this point: a killed process cannot clean up its own part.
      if (name.starts_with(".")) continue;
      // If the child finished before the kill, its copy has a real name and must have the full
      // size. If it did not, no new real name may be there.
      EXPECT_EQ(fs::file_size(e.path()), SIZE) << name << " is listed under a real name but cut short";
    }
    // The scan has two duties here: it lists only whole files, and it removes the hidden part,
    // which the loop after it confirms.
    auto listed = library_scan_folder(ports, media().string(), false);
    ASSERT_TRUE(listed) << fmt_app_error(listed.error());
    for (const auto& path : *listed) EXPECT_EQ(fs::file_size(path), SIZE) << path;
    for (const auto& e : fs::directory_iterator(media()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path() << " was left after the scan";
  }
}

}  // namespace
}  // namespace vantora::library
