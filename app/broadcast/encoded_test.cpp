/*
 * Checks chunk batches and the recordings made from them, from the bytes of a single record to the
 * size of the file on disk. A helper builds the records that are then given to the parser or
 * written to an encoded recording. The recording tests share a fixture with a temporary folder and
 * a fixed clock. Recordings are reached through free functions and outlive the call that started
 * them, so the fixture finishes whatever a test leaves running. Failures are compared by their
 * exact message.
 */
#include "app/broadcast/encoded.h"

#include <gtest/gtest.h>

#include "app/broadcast/active.h"
#include "app/data_home/data_home.h"
#include "app/db/connection.h"
#include "app/recordings/current.h"
#include "app/recordings/index.h"
#include "app/shell/test_folder.h"

namespace vantora::broadcast {
namespace {

using vantora::testing::TempFolder;

// The head is 14 bytes (1 + 1 + 8 + 4), written high byte first. `extra` changes only the length
// field: 2 bytes with an extra of 1 claim a length of 3, so a record put last runs past the end of
// the batch.
void put_record(fmp4::Bytes& out, uint8_t kind, uint8_t key, uint64_t ts, const fmp4::Bytes& bytes, int64_t extra = 0) {
  out.push_back(kind);
  out.push_back(key);
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(ts >> (8 * i)));
  const uint32_t n = static_cast<uint32_t>(static_cast<int64_t>(bytes.size()) + extra);
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

TEST(ChunkBatch, RecordsAreReadWholeOrTheBatchIsRefused) {
  // An empty body is a batch of no chunks, not a refusal.
  EXPECT_TRUE(parse_chunk_batch({})->empty());
  fmp4::Bytes good;
  put_record(good, 0, 0, 0, {1, 2, 3});
  // Eight different timestamp bytes make a swapped or lost byte show up in the value read back.
  put_record(good, 1, 1, 0x0102030405060708ull, {9});
  put_record(good, 1, 2, 5, {});
  put_record(good, 3, 1, 6, {7, 7});
  auto chunks = parse_chunk_batch(good);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 4u);
  EXPECT_EQ((*chunks)[0].kind, MediaChunkKind::VideoConfig);
  EXPECT_EQ((*chunks)[0].bytes.size(), 3u);
  EXPECT_TRUE((*chunks)[1].key);
  EXPECT_EQ((*chunks)[1].ts_us, 0x0102030405060708ull);
  EXPECT_FALSE((*chunks)[2].key);  // only 1 means a key frame
  EXPECT_EQ((*chunks)[3].kind, MediaChunkKind::AudioFrame);

  // Each bad batch starts with the four good records, so a refusal shows that they are not handed
  // out either. The three cases are a length one byte too long, a kind above 3, and a head that
  // ends after 4 of its 14 bytes.
  fmp4::Bytes too_long = good, kind4 = good, short_head = good;
  put_record(too_long, 1, 1, 9, {1, 2}, 1);
  put_record(kind4, 4, 0, 9, {1});
  short_head.insert(short_head.end(), {1, 1, 0, 0});
  for (const auto& bad : {too_long, kind4, short_head}) {
    auto refused = parse_chunk_batch(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(fmt_app_error(refused.error()), "bad chunk batch");
  }
}

class Fmp4Recordings : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home::store_data_home(std::nullopt);
    data_home::set_plain_data_folder(root_ / "home");
    fs::create_directories(root_ / "app data");
    ASSERT_TRUE(recordings_set_folder(places(), (root_ / "recordings").string()));
  }
  // Runs before the fixture's members are destroyed, so the files are finished while their folder
  // is still there. The configuration source has to go as well: one test sets a lambda that refers
  // to its own local variable.
  void TearDown() override {
    (void)finish_all_fmp4_recordings();
    (void)finish_all_container_recordings();
    set_stream_config_source(nullptr);
    recordings::clear_current_recording();
  }
  RecordingPlaces places() const { return {root_ / "app data", std::nullopt}; }
  // Answers -1 when the database can't be opened or queried, so that a failure is never taken for
  // an empty index.
  int64_t index_rows() {
    auto conn = db::Connection::open(root_ / "home" / recordings::RECORDINGS_DB_FILE);
    return conn ? conn->query_value<int64_t>("SELECT COUNT(*) FROM recordings").value_or(-1) : -1;
  }

  TempFolder root_{"fmp4-recordings"};
  // The fixed wall time, in milliseconds, is what makes the id "enc_1741516205000" predictable.
  base::ManualClock clock_{0, 1741516205000};
};

TEST_F(Fmp4Recordings, AnEncodedRecordingWithoutVideoLeavesNothingBehind) {
  auto started = encoded_recording_start(places(), 1280, 720, clock_);
  ASSERT_TRUE(started) << fmt_app_error(started.error());
  EXPECT_EQ(started->id, "enc_1741516205000");
  EXPECT_TRUE(fs::exists(started->path));
  EXPECT_EQ(index_rows(), 1);
  fmp4::Bytes batch;
  put_record(batch, 0, 0, 0, {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 0, 1, 0, 0});
  put_record(batch, 1, 0, 10, {0, 0, 0, 1, 0x41});  // a delta before any key frame
  // The early delta is left out without an error: the batch succeeds although no picture is kept.
  EXPECT_TRUE(write_encoded_chunks(started->id, batch));
  EXPECT_EQ(fmt_app_error(write_encoded_chunks("enc_1", batch).error()), "not found: recording not active");

  auto finished = encoded_recording_finish(started->id);
  // With nothing queued, the finish writes no initialization segment, and that is what makes it
  // delete the file and forget its index row.
  ASSERT_FALSE(finished);
  EXPECT_EQ(fmt_app_error(finished.error()), "nothing was recorded: no video reached the file");
  EXPECT_FALSE(fs::exists(started->path));
  EXPECT_EQ(index_rows(), 0);
  EXPECT_FALSE(recordings::current_recording_key());
  // The failed finish has still ended the recording, so its id is unknown the second time.
  EXPECT_EQ(fmt_app_error(encoded_recording_finish(started->id).error()), "not found: recording not active");
}

TEST_F(Fmp4Recordings, TheUnifiedRecordingIsOneAtATimeAndStartsWithTheStreamsConfiguration) {
  EXPECT_EQ(fmt_app_error(unified_recording_finish().error()), "not found: no unified recording");
  EXPECT_TRUE(unified_recording_push(MediaChunkKind::VideoFrame, 0, true, fmp4::Bytes{1}));  // none: nothing

  const fmp4::Bytes avcc = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 0, 1, 0, 0};
  // Only the video configuration is given, so the file declares no sound track.
  set_stream_config_source([&] { return std::pair{std::optional(avcc), std::optional<fmp4::Bytes>()}; });
  auto container = container_recording_start(places(), "webm", clock_);
  ASSERT_TRUE(container);
  auto path = unified_recording_start(places(), 1280, 720, clock_);
  ASSERT_TRUE(path) << fmt_app_error(path.error());
  EXPECT_EQ(fmt_app_error(unified_recording_start(places(), 1280, 720, clock_).error()), "already recording");
  // A container recording may run beside the unified one; the container's path is listed first.
  EXPECT_EQ(active_recording_paths(), (std::vector<fs::path>{container->path, *path}));

  // The stream's chunks: no configuration of their own is needed.
  ASSERT_TRUE(unified_recording_push(MediaChunkKind::VideoFrame, 1000, true, fmp4::Bytes{0, 0, 0, 1, 0x65}));
  // 33333 µs after the first picture, which is place 1 on the grid at 30 frames per second.
  ASSERT_TRUE(unified_recording_push(MediaChunkKind::VideoFrame, 34333, false, fmp4::Bytes{0, 0, 0, 1, 0x41}));
  auto saved = unified_recording_finish();
  ASSERT_TRUE(saved) << fmt_app_error(saved.error());
  EXPECT_EQ(*saved, *path);
  // The "ftyp" box takes 28 bytes (8 of header, 4 + 4 + 12 of payload), so a larger size than 36
  // means more than that box and one bare box header.
  EXPECT_GT(fs::file_size(*saved), 28u + 8u);
  EXPECT_EQ(active_recording_paths(), (std::vector<fs::path>{container->path}));
}

TEST_F(Fmp4Recordings, TheProgramsExitFinishesEveryRecording) {
  auto started = encoded_recording_start(places(), 640, 360, clock_);
  ASSERT_TRUE(started);
  fmp4::Bytes batch;
  put_record(batch, 0, 0, 0, {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 0, 1, 0, 0});
  put_record(batch, 1, 1, 0, fmp4::Bytes(5000, 1));
  ASSERT_TRUE(write_encoded_chunks(started->id, batch));
  // Even the initialization segment is still missing, as it goes out with the first fragment.
  EXPECT_EQ(fs::file_size(started->path), 0u);  // the only group of pictures is still open
  EXPECT_EQ(finish_all_fmp4_recordings(), 1u);
  EXPECT_GT(fs::file_size(started->path), 5000u);
  EXPECT_TRUE(fmp4_recording_paths().empty());
}

// The file on disk has the first second of pictures as soon as the next
// one comes, without waiting for the page's next key frame or a full buffer.
TEST_F(Fmp4Recordings, TheFirstSecondIsOnDiskWhileTheRecordingRuns) {
  auto started = encoded_recording_start(places(), 1280, 720, clock_);
  ASSERT_TRUE(started);
  fmp4::Bytes batch;
  put_record(batch, 0, 0, 0, {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 0, 1, 0, 0});
  // The last of the 30 pictures is at 29 × 33333 = 966657 µs, still inside the first second, so no
  // fragment is cut yet.
  for (int i = 0; i < 30; ++i) put_record(batch, 1, i == 0, uint64_t(i) * 33333, fmp4::Bytes(2000, 1));
  ASSERT_TRUE(write_encoded_chunks(started->id, batch));
  EXPECT_EQ(fs::file_size(started->path), 0u);
  batch.clear();
  // A delta, not a key frame: only its time, past 1000000 µs, can cut the fragment.
  put_record(batch, 1, 0, 1'000'010, fmp4::Bytes(2000, 1));
  ASSERT_TRUE(write_encoded_chunks(started->id, batch));
  // 60000 bytes are far fewer than the 1 MiB buffer holds, so they are on disk only because the
  // fragment was flushed.
  EXPECT_GT(fs::file_size(started->path), 30u * 2000u);
  ASSERT_TRUE(encoded_recording_finish(started->id));
}

}  // namespace
}  // namespace vantora::broadcast
