/*
 * Checks how the recordings folder is resolved and changed, which mounted volume holds a folder
 * and how many bytes are free there, and how new files are named. The folder tests build their own
 * app-data and Videos folders under a temporary root and pass them in as RecordingPlaces, then
 * look at results, files left on disk and the diagnostic log. The volume tests start from fixed
 * mount lists and text, then compare live figures with statvfs and df.
 */
#include "app/broadcast/recordings_folder.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ctime>
#include <fstream>

#include "app/shell/log.h"
#include "app/shell/test_folder.h"

namespace vantora::broadcast {
namespace {

using vantora::testing::TempFolder;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Counts instead of testing for presence: the log may already hold the same line, so callers take
// the count first and check how much it grew.
size_t log_lines_containing(const std::string& text) {
  auto lines = recent_diag_lines();
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const DiagLine& l) {
    return l.tag == "broadcast" && l.msg.find(text) != std::string::npos;
  }));
}

// An app-data folder, a Videos folder, and a regular file: running as root
// makes no folder unwritable, but nothing can be made below a file.
class RecordingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_data());
    fs::create_directories(videos());
    write_file(root_ / "plain-file", "x");
  }
  fs::path app_data() const { return root_ / "app data"; }
  fs::path videos() const { return root_ / "Videos"; }
  fs::path unwritable() const { return root_ / "plain-file" / "recordings"; }
  RecordingPlaces places() const { return {app_data(), videos()}; }
  fs::path choice_file() const { return app_data() / RECORDINGS_DIR_FILE; }

  TempFolder root_{"recordings-folder"};
};

TEST_F(RecordingsFolder, TheDefaultIsMadeInTheVideosFolderAndABlankChoiceIsNoChoice) {
  const fs::path expected = videos() / "Vantora Recordings";
  // Three forms of no choice: no file, an empty file, and one holding only white space. U+3000 is
  // the ideographic space, so trimming ASCII blanks alone would leave it standing as a folder
  // name.
  for (const char* choice : {static_cast<const char*>(nullptr), "", " \t\n\u3000"}) {
    // Null must come first, while no choice file exists yet; the later rounds overwrite the file
    // and never remove it.
    if (choice) write_file(choice_file(), choice);
    auto got = resolve_recordings_folder(places());
    ASSERT_TRUE(got) << fmt_app_error(got.error());
    EXPECT_EQ(*got, expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_FALSE(fs::exists(expected / WRITE_PROBE_FILE));
  }
  // Without a Videos folder the default is in the app-data folder.
  EXPECT_EQ(*resolve_recordings_folder({app_data(), std::nullopt}), app_data() / "recordings");
}

TEST_F(RecordingsFolder, SettingTheFolder) {
  const fs::path chosen = root_.path() / "Sunday services";
  // The outer blanks must go and the one inside "Sunday services" must stay, both in the answer
  // and in the stored text.
  auto set = recordings_set_folder(places(), "  " + chosen.string() + "  ");
  ASSERT_TRUE(set) << fmt_app_error(set.error());
  EXPECT_EQ(*set, chosen);
  EXPECT_EQ(slurp(choice_file()), chosen.string());
  EXPECT_TRUE(fs::is_directory(chosen));

  // An unwritable folder is refused and the earlier choice stays.
  auto refused = recordings_set_folder(places(), unwritable().string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_app_error(refused.error()),
            "Vantora can't save files in that folder. Choose another one (a drive formatted for Windows is read-only "
            "on a Mac).");
  // Holds only if the write check comes before the choice file is touched.
  EXPECT_EQ(slurp(choice_file()), chosen.string());

  // Null and blank go back to the default and remove the choice.
  for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    // Written again each round, since clearing the choice deletes the file and the second round
    // would otherwise have nothing to remove.
    write_file(choice_file(), chosen.string());
    auto cleared = recordings_set_folder(places(), none);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, videos() / "Vantora Recordings");
    EXPECT_FALSE(fs::exists(choice_file()));
  }
}

TEST_F(RecordingsFolder, UnwritableFoldersFallBackAndSayWhy) {
  // A choice that can no longer be written: the default, a warning, the choice kept.
  write_file(choice_file(), unwritable().string());
  const size_t warned = log_lines_containing("Chosen recordings folder cannot be written, using the default: " +
                                             unwritable().string());
  EXPECT_EQ(*resolve_recordings_folder(places()), videos() / "Vantora Recordings");
  EXPECT_EQ(log_lines_containing("Chosen recordings folder cannot be written, using the default: " +
                                 unwritable().string()),
            warned + 1);
  // The stored path survives the fallback, so a folder that becomes writable again can be used by
  // a later resolution.
  EXPECT_EQ(slurp(choice_file()), unwritable().string());
  fs::remove(choice_file());

  // A default that cannot be written: the fallback, with a warning on every call.
  const RecordingPlaces bad_default{app_data(), root_ / "plain-file"};
  const std::string line = "Recordings folder " + (root_ / "plain-file" / "Vantora Recordings").string() +
                           " could not be used; recording to " + (app_data() / "recordings").string();
  const size_t before = log_lines_containing(line);
  for (int i = 0; i < 2; ++i) {
    auto got = resolve_recordings_folder(bad_default);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, app_data() / "recordings");
  }
  EXPECT_EQ(log_lines_containing(line), before + 2);

  // No app-data folder at all.
  for (auto result : {resolve_recordings_folder({}), recordings_set_folder({}, "/tmp")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_app_error(result.error()), "configuration error: app data dir not resolved");
  }
  // A fallback that cannot be made ends the resolution with an io error.
  auto broken = resolve_recordings_folder({root_ / "plain-file", std::nullopt});
  ASSERT_FALSE(broken);
  // The app-data path is known here but is a plain file, so the kind is Io and not the
  // configuration error above.
  EXPECT_EQ(broken.error().kind, ErrorKind::Io);
}

TEST(RecordingVolumes, TheLongestMountPointThatLeadsThePathHoldsIt) {
  // The trailing slash of "/srv/" gives that path an empty last component, which must not stop it
  // from leading "/srv/rec".
  const std::vector<fs::path> mounts = {"/", "/media/usb", "/media/usb2", "/srv/", "/media/usb"};
  const struct {
    const char* folder;
    std::optional<size_t> volume;
  } cases[] = {
      {"/media/usb/Vantora Recordings", 4},  // the later of two equal mounts
      {"/media/usb2/rec", 2},
      {"/media/usbx/rec", 0},  // a longer name is not a leading component
      {"/srv/rec", 3},
      {"/home/operator/Videos", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_holding(c.folder, mounts), c.volume) << c.folder;
  EXPECT_EQ(volume_holding("/media/usb/rec", {"/media/usb2", "/net/share"}), std::nullopt);
}

TEST(RecordingVolumes, MountinfoLinesGiveTheirMountPoints) {
  // The mount point is the fifth field. The parser sees a backslash and three octal digits: 040 is
  // 32, a space, and 134 is 92, a backslash. The line without fields is skipped, and the last one
  // counts though no newline ends it.
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /media/Church\\040Drive rw,nosuid - vfat /dev/sdb1 rw\n"
      "garbage\n"
      "41 22 0:40 / /tmp\\134x rw - tmpfs tmpfs rw";
  EXPECT_EQ(mount_points_from_mountinfo(text),
            (std::vector<fs::path>{"/", "/media/Church Drive", "/tmp\\x"}));
}

// The free space df reports as available to this user, in bytes.
std::optional<double> df_available(const fs::path& folder) {
  const std::string cmd = "df -B1 --output=avail '" + folder.string() + "' 2>/dev/null";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return std::nullopt;
  char line[128];
  std::optional<double> out;
  while (std::fgets(line, sizeof line, f)) {
    char* end = nullptr;
    const double v = std::strtod(line, &end);
    // A heading line does not start with a number, so strtod leaves end at line and out stays
    // unset until the figure comes. If df prints nothing, the result is empty.
    if (end != line) out = v;
  }
  ::pclose(f);
  return out;
}

TEST(RecordingVolumes, FreeBytesAreWhatThisUserCanWriteOnTheFoldersOwnVolume) {
  for (const fs::path& root : {fs::temp_directory_path(), fs::path("/dev/shm")}) {
    if (!fs::is_directory(root)) continue;
    TempFolder folder("free-bytes");
    // Under /dev/shm the folder is only named, not made, so the lookup has to cope with one that
    // may not exist yet. That is why statvfs below asks about root.
    const fs::path inside = root == "/dev/shm" ? root / "Vantora Recordings" : folder.path();
    auto mount = mount_point_holding(inside);
    ASSERT_TRUE(mount) << inside;
    struct statvfs of_folder{}, of_mount{};
    ASSERT_EQ(::statvfs(root.c_str(), &of_folder), 0);
    ASSERT_EQ(::statvfs(mount->c_str(), &of_mount), 0);
    EXPECT_EQ(of_mount.f_fsid, of_folder.f_fsid) << inside << " on " << *mount;
    // Others write to the volume meanwhile: the figure only has to be close
    // to df's "available", which leaves out the blocks kept for root.
    auto got = free_bytes_of_volume_holding(inside);
    ASSERT_TRUE(got) << inside;
    const auto available = df_available(root);
    ASSERT_TRUE(available) << "df gave no figure for " << root;
    EXPECT_NEAR(double(*got), *available, 256.0 * 1024 * 1024) << inside;
  }
}

TEST(RecordingNames, NamesAndIdsFollowTheStartTime) {
  const char* old_tz = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer getenv returned; old_tz is only
  // tested for null afterwards.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 1741516205 is 37805 seconds into 2025-03-09 UTC, which is 10:30:05. A failed ASSERT would
  // return before TZ is restored, so these checks use EXPECT.
  EXPECT_EQ(recording_file_name(1741516205000, "mp4"), "Vantora 2025-03-09 10.30.05.mp4");
  // The 999 milliseconds are dropped, not rounded up to second 06.
  EXPECT_EQ(recording_file_name(1741516205999, "webm"), "Vantora 2025-03-09 10.30.05.webm");
  if (old_tz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(recording_id("rec_", 1741516205000), "rec_1741516205000");
  EXPECT_EQ(recording_id("enc_", -5), "enc_0");
}

TEST(RecordingNames, ATakenNameGetsTheNextNumberAndIsNeverTruncated) {
  TempFolder folder("recording-names");
  write_file(folder / "Vantora 2025-03-09 10.30.05.mp4", "earlier recording");
  std::vector<fs::path> made;
  for (int i = 0; i < 2; ++i) {
    // The first call finds the plain name taken and makes (2); that file stays, so the second call
    // moves on to (3).
    auto f = create_recording_file(folder.path(), "Vantora 2025-03-09 10.30.05.mp4");
    ASSERT_TRUE(f) << fmt_app_error(f.error());
    made.push_back(f->path);
  }
  EXPECT_EQ(made, (std::vector<fs::path>{folder / "Vantora 2025-03-09 10.30.05 (2).mp4",
                                         folder / "Vantora 2025-03-09 10.30.05 (3).mp4"}));
  EXPECT_EQ(slurp(folder / "Vantora 2025-03-09 10.30.05.mp4"), "earlier recording");
  // Only a taken name leads to another number. A missing folder is not created, and the system's
  // error comes back.
  auto missing = create_recording_file(folder / "absent", "x.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_app_error(missing.error()), "io error: No such file or directory");
}

}  // namespace
}  // namespace vantora::broadcast
