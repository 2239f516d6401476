/*
 * Runs the listing, renaming, trashing and playing of recordings against real files in a temporary
 * folder and the real recordings index, with fakes for the trash and the launcher. The fixture
 * points the data folder into the temporary folder before a test makes its first recording. made()
 * writes a file and its index row together and returns the key, which the tests then pass in as
 * the page would.
 */
#include "app/broadcast/past_recordings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/data_home/data_home.h"
#include "app/recordings/index.h"
#include "app/shell/test_folder.h"
#include "platform/trash_fake.h"
#include "platform/uri_launcher_fake.h"

namespace vantora::broadcast {
namespace {

namespace fs = std::filesystem;
using vantora::testing::TempFolder;

class PastRecordings : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home::store_data_home(std::nullopt);
    // Must come before any index call, so that the rows land under root_ and not in the data
    // folder of whoever runs the tests.
    data_home::set_plain_data_folder(root_ / "home");
    fs::create_directories(root_ / "rec");
  }
  // A finished recording of `bytes` bytes, indexed as the recorders do.
  std::string made(const std::string& name, int64_t started_ms, size_t bytes, int points = 0) {
    const fs::path p = root_ / "rec" / name;
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'v');
    // The functions under test look a recording up by this key, so the tests use it and not the
    // path they built.
    const std::string key = recordings::recording_key_path(p);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function returning a string.
    EXPECT_TRUE(recordings::recording_index_begin(key, started_ms));
    for (int i = 0; i < points; ++i) EXPECT_TRUE(recordings::recording_index_add_point(key, i * 1000, "Sermon"));
    return key;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    const auto list = list_past_recordings();
    for (const auto& r : list.value()) out.push_back(r.name);
    return out;
  }

  TempFolder root_{"past-recordings"};
};

TEST_F(PastRecordings, ListedNewestFirstWithWhatIsStillThere) {
  made("Vantora 2026-12-13 10.00.00.mp4", 1000, 10, 2);
  const auto gone = made("Vantora 2026-12-20 10.00.00.mp4", 3000, 10);
  made("Vantora 2026-12-27 10.00.00.webm", 5000, 2048, 0);
  // Only the file goes; its row with start time 3000 stays in the index, so the list must drop it
  // by looking at the disk. What remains is 5000, then 1000.
  fs::remove(gone);
  auto list = list_past_recordings();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "Vantora 2026-12-27 10.00.00.webm");
  EXPECT_EQ((*list)[0].bytes, 2048u);
  EXPECT_EQ((*list)[0].startedAtMs, 5000);
  EXPECT_EQ((*list)[1].markers, 2);
}

TEST_F(PastRecordings, RenameKeepsTheFolderTheExtensionAndTheMarkers) {
  const auto key = made("Vantora 2026-12-27 10.00.00.mp4", 5000, 10, 3);
  // Takes the name that the "Easter" case below asks for; the clash appears only once the
  // extension has been added to the typed name.
  made("Easter.mp4", 1000, 10);
  struct Case {
    std::string typed;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"   ", "Type a name for the recording."},
      {"../escape", "A recording's name cannot hold / \\ : * ? \" < > | or start with a dot."},
      {".hidden", "A recording's name cannot hold / \\ : * ? \" < > | or start with a dot."},
      {"tab\there", "A recording's name cannot hold / \\ : * ? \" < > | or start with a dot."},
      {std::string(121, 'a'), "That name is too long: keep it under 120 letters."},
      {"Easter", "Another file in the recordings folder already has that name: choose another."},
  };
  for (const auto& c : refused) {
    auto r = rename_past_recording(key, c.typed);
    ASSERT_FALSE(r) << c.typed;
    EXPECT_EQ(r.error().message, c.error) << c.typed;
    EXPECT_TRUE(fs::exists(key)) << c.typed;
  }
  // Three steps in one name: the outer spaces are trimmed, ".MP4" is recognised as the file's own
  // ".mp4" despite its case and dropped, and the original lower-case extension is put back.
  auto renamed = rename_past_recording(key, " Christmas morning.MP4 ");
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(fs::path(*renamed), fs::path(key).parent_path() / "Christmas morning.mp4");
  EXPECT_FALSE(fs::exists(key));
  auto list = list_past_recordings().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Christmas morning.mp4");
  // The markers hang on the index row, so three of them under the new name show that the row moved
  // with the file.
  EXPECT_EQ(list[0].markers, 3);
  // Only a file of the index is ever renamed.
  std::ofstream(root_ / "rec" / "other.mp4") << "x";
  // One file in the right folder but never indexed, one elsewhere on the system, and the old key,
  // whose row now carries the new name.
  for (const std::string& outside : {(root_ / "rec" / "other.mp4").string(), std::string("/etc/hostname"), key}) {
    auto r = rename_past_recording(outside, "taken");
    ASSERT_FALSE(r) << outside;
    EXPECT_EQ(r.error().message, "That recording is not in the list of recordings any more.");
  }
}

TEST_F(PastRecordings, DeleteGoesToTheTrashAndATrashlessDriveKeepsTheFile) {
  const auto first = made("Vantora 2026-12-13 10.00.00.mp4", 1000, 10);
  const auto second = made("Vantora 2026-12-20 10.00.00.mp4", 2000, 10);
  platform::FakeTrash trash;
  ASSERT_TRUE(trash_past_recording(first, trash));
  EXPECT_EQ(trash.moved(), std::vector<fs::path>{fs::path(first)});
  EXPECT_EQ(names(), std::vector<std::string>{"Vantora 2026-12-20 10.00.00.mp4"});
  // The row was forgotten with the first move, so a second attempt is refused before it reaches
  // the trash.
  EXPECT_FALSE(trash_past_recording(first, trash));

  trash.fail_with({platform::TrashFailure::NoTrash, 0, "no trash"});
  auto kept = trash_past_recording(second, trash);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message,
            "The drive that holds this recording has no trash, so it was kept. Delete it from its folder if it must go.");
  // The row and the file must both survive; losing either would make the recording vanish from the
  // page or from the disk.
  EXPECT_EQ(names().size(), 1u);
  EXPECT_TRUE(fs::exists(second));
}

TEST_F(PastRecordings, PlayOpensOnlyAVideoOfTheIndex) {
  const auto video = made("Vantora 2026-12-27 10.00.00.mp4", 1000, 10);
  // Indexed like a real recording, so it passes the list check and only the extension check can
  // refuse it.
  const auto script = made("Vantora run.sh", 2000, 10);
  platform::FakeUriLauncher player;
  ASSERT_TRUE(play_past_recording(video, player));
  EXPECT_EQ(player.opened(), std::vector<std::string>{platform::file_uri(video)});
  auto refused = play_past_recording(script, player);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Only video recordings are opened for playing.");
  // Still the one video from before: the refusal came before the launcher was called.
  EXPECT_EQ(player.opened().size(), 1u);
}

}  // namespace
}  // namespace vantora::broadcast
