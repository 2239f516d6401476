/*
 * Checks container recordings from start to finish against real files in a temporary folder. The
 * fixture points the recordings folder and the data home into that folder and drives time by a
 * manual clock, so ids can be compared literally. Tests compare the bytes on disk with the blocks
 * they appended, before and after the buffer is written out. The registry and the current
 * recording belong to the whole process, so each test's leftovers are cleared in TearDown.
 */
#include "app/broadcast/container.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/data_home/data_home.h"
#include "app/db/connection.h"
#include "app/recordings/current.h"
#include "app/recordings/index.h"
#include "app/shell/test_folder.h"

namespace vantora::broadcast {
namespace {

using vantora::testing::TempFolder;

// Neighbouring seeds start 31 apart, so blocks appended in the wrong order would not compare
// equal: seed 1 begins 31, 32 and seed 2 begins 62, 63.
std::vector<uint8_t> block(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i);
  return v;
}
std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Recordings go to a chosen folder of the test's own; the index lives in
// the test's data home.
class ContainerRecordings : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home::store_data_home(std::nullopt);
    data_home::set_plain_data_folder(root_ / "home");
    fs::create_directories(root_ / "app data");
    ASSERT_TRUE(recordings_set_folder(places(), folder().string()));
  }
  // A test that stops at a failed assertion may leave a recording open; without this the next test
  // would find it in the registry.
  void TearDown() override {
    (void)finish_all_container_recordings();
    recordings::clear_current_recording();
  }
  RecordingPlaces places() const { return {root_ / "app data", std::nullopt}; }
  fs::path folder() const { return root_ / "recordings"; }
  // On failure the test is marked as failed and an empty StartedRecording comes back, so the
  // caller goes on with an empty id and path.
  StartedRecording start(std::string_view ext = "mp4") {
    auto s = container_recording_start(places(), ext, clock_);
    EXPECT_TRUE(s) << fmt_app_error(s.error());
    return s ? *s : StartedRecording{};
  }
  // Reads the marker rows straight from the database file as "path label", in the order they were
  // added.
  std::vector<std::string> markers() {
    auto conn = db::Connection::open(root_ / "home" / recordings::RECORDINGS_DB_FILE);
    auto rows = conn->query_map("SELECT path || ' ' || label FROM recording_points ORDER BY id", {},
                                [](const db::Row& r) { return r.get<std::string>(0).value_or(""); });
    return rows ? *rows : std::vector<std::string>{};
  }

  TempFolder root_{"container-recordings"};
  // The time stands still until advance_ms is called, which is what lets two starts fall in the
  // same millisecond.
  base::ManualClock clock_{0, 1741516205000};
};

TEST_F(ContainerRecordings, OnlyTheExactWordWebmMakesAWebmFile) {
  const struct {
    const char* ext;
    const char* suffix;
  } cases[] = {{"webm", ".webm"}, {"WEBM", ".mp4"}, {"mkv", ".mp4"}, {"", ".mp4"}, {" webm", ".mp4"}};
  for (const auto& c : cases) {
    const StartedRecording s = start(c.ext);
    EXPECT_TRUE(s.path.ends_with(c.suffix)) << c.ext << " " << s.path;
    EXPECT_EQ(fs::path(s.path).parent_path(), folder());
    EXPECT_EQ(s.id, "rec_" + std::to_string(clock_.unix_ms()));
    ASSERT_TRUE(container_recording_finish(s.id));
    clock_.advance_ms(1000);
  }
}

TEST_F(ContainerRecordings, TheFileHoldsEveryAppendedByteInOrder) {
  const StartedRecording s = start();
  EXPECT_EQ(s.id, "rec_1741516205000");
  std::vector<uint8_t> all;
  for (uint8_t i = 0; i < 10; ++i) {
    // Ten blocks of 100,000 bytes make 1,000,000, just under the 1,048,576 of the buffer, so they
    // all fit without a write.
    auto b = block(100'000, i);
    ASSERT_TRUE(append_recording_bytes(s.id, b));
    all.insert(all.end(), b.begin(), b.end());
  }
  EXPECT_LT(slurp(s.path).size(), all.size());  // the last blocks still wait in the buffer
  // At 3 MiB this block can never fit the buffer: the waiting bytes are written first, then the
  // block itself, which keeps the order.
  auto big = block(3 * 1024 * 1024, 99);
  ASSERT_TRUE(append_recording_bytes(s.id, big));
  all.insert(all.end(), big.begin(), big.end());
  EXPECT_EQ(slurp(s.path), all);  // a block of 1 MiB or more is in the file when the call answers

  auto finished = container_recording_finish(s.id);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->string(), s.path);
  EXPECT_EQ(slurp(s.path), all);
  // Once finished, the id is gone from the registry, so a second finish and a late append get the
  // same answer.
  for (auto again : {container_recording_finish(s.id).error(), append_recording_bytes(s.id, big).error()})
    EXPECT_EQ(fmt_app_error(again), "not found: recording not active");
}

TEST_F(ContainerRecordings, StartAndFinishLeavesAnEmptyFile) {
  const StartedRecording s = start("webm");
  ASSERT_TRUE(container_recording_finish(s.id));
  EXPECT_TRUE(fs::is_regular_file(s.path));
  EXPECT_EQ(fs::file_size(s.path), 0u);
}

// Both the id and the file name collide here, and each is made unique in its own way: "_2" on the
// id, " (2)" before the extension.
TEST_F(ContainerRecordings, TwoStartsInOneMillisecondKeepApart) {
  const StartedRecording a = start();
  const StartedRecording b = start();
  EXPECT_EQ(a.id, "rec_1741516205000");
  EXPECT_EQ(b.id, "rec_1741516205000_2");
  EXPECT_NE(a.path, b.path);
  EXPECT_TRUE(b.path.ends_with(" (2).mp4")) << b.path;
  ASSERT_TRUE(append_recording_bytes(a.id, block(10, 1)));
  ASSERT_TRUE(append_recording_bytes(b.id, block(20, 2)));
  // The paths come in the registry's key order, and an id sorts before the same id with "_2"
  // added.
  EXPECT_EQ(container_recording_paths(), (std::vector<fs::path>{a.path, b.path}));
  ASSERT_TRUE(container_recording_finish(a.id));
  ASSERT_TRUE(container_recording_finish(b.id));
  EXPECT_EQ(slurp(a.path), block(10, 1));
  EXPECT_EQ(slurp(b.path), block(20, 2));
}

TEST_F(ContainerRecordings, FinishingOneRecordingLeavesTheMarkersOfALaterOne) {
  const StartedRecording a = start();
  clock_.advance_ms(1000);
  const StartedRecording b = start();
  ASSERT_TRUE(container_recording_finish(a.id));
  // The first recording has ended, but the second became the current one when it started, so this
  // marker belongs to the second. The one added after both have finished must leave no row.
  recordings::add_recording_point(5000, "sermon");
  ASSERT_TRUE(container_recording_finish(b.id));
  recordings::add_recording_point(6000, "after");
  EXPECT_EQ(markers(), std::vector<std::string>{recordings::recording_key_path(b.path) + " sermon"});
}

TEST_F(ContainerRecordings, TheProgramsExitWritesOutOpenRecordings) {
  const StartedRecording s = start();
  ASSERT_TRUE(append_recording_bytes(s.id, block(5000, 7)));
  // 5,000 bytes are far below the buffer size, so nothing is on disk until the exit path writes
  // them out.
  EXPECT_TRUE(slurp(s.path).empty());
  EXPECT_EQ(finish_all_container_recordings(), 1u);
  EXPECT_EQ(slurp(s.path), block(5000, 7));
  EXPECT_TRUE(container_recording_paths().empty());
}

// The folder is resolved before anything is created or registered, so a failure there must leave
// both the registry and the current recording untouched.
TEST_F(ContainerRecordings, AFolderThatCannotBeResolvedStartsNothing) {
  auto none = container_recording_start({}, "mp4", clock_);
  ASSERT_FALSE(none);
  EXPECT_EQ(fmt_app_error(none.error()), "configuration error: app data dir not resolved");
  EXPECT_TRUE(container_recording_paths().empty());
  EXPECT_FALSE(recordings::current_recording_key());
}

}  // namespace
}  // namespace vantora::broadcast
