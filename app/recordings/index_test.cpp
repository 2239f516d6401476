/*
 * Checks the recordings index against real files: a database in a temporary data home, and media
 * with side files in a temporary recordings folder. The RecordingIndex fixture sets the data home
 * before each test and reads results back through a separate database connection, so a check sees
 * what reached the disk and not what the index holds in memory. The tests go from single keys,
 * through reading, listing and importing side files, to the current recording and a changing data
 * home. The data home, the current recording and the diagnostic lines belong to the whole process,
 * so a test that changes one must leave it fit for the next.
 */
#include "app/recordings/index.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/recordings/current.h"
#include "app/shell/log.h"
#include "app/shell/test_folder.h"

namespace vantora::recordings {
namespace {

namespace fs = std::filesystem;

using vantora::testing::TempFolder;

// Any former content is replaced, and the stream closes on return, so code called next reads the
// whole text. The folder must already exist, since an ofstream creates none.
void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// A stored row whose start is NULL and a key without a row both leave `started` empty; `present`
// tells them apart.
struct Row {
  std::optional<int64_t> started;
  bool present = false;
};

// Each test gets its own data home, so the index reopens in it.
class RecordingIndex : public ::testing::Test {
 protected:
  // The stored home is cleared first, since one left by an earlier test would still be in force.
  // The recordings folder is made here because write_file creates files but no folders.
  void SetUp() override {
    data_home::store_data_home(std::nullopt);
    data_home::set_plain_data_folder(home_.path());
    fs::create_directories(recordings_);
  }
  // A recording left current would outlive its temporary folder and receive the next test's
  // markers.
  void TearDown() override { clear_current_recording(); }

  // Opens the file in home_ whichever data home is stored at the time.
  // ANewDataHomeGetsItsOwnIndexAndAnUnusableOneAnswersNo relies on this to look into the first
  // home after switching away from it.
  db::Connection db() { return *db::Connection::open(home_ / RECORDINGS_DB_FILE); }
  Row row(const std::string& key) {
    auto conn = db();
    auto r = conn.query_map("SELECT started_at_ms FROM recordings WHERE path = ?1", {key},
                            [](const db::Row& r) { return r.get<std::optional<int64_t>>(0); });
    // A failed query looks the same as a missing row here.
    if (!r || r->empty()) return {};
    return {(*r)[0], true};
  }
  std::vector<RecordingPoint> points(const std::string& key) {
    auto conn = db();
    // Ordering by id gives the order in which points were added, not their time order, so the
    // expected lists must follow the adding order.
    auto r = conn.query_map("SELECT label, ts_ms FROM recording_points WHERE path = ?1 ORDER BY id", {key},
                            [](const db::Row& r) {
                              // A NULL label or time becomes an empty text or -1, so it shows up
                              // as a mismatch in the comparison instead of being dropped.
                              return RecordingPoint{r.get<std::string>(0).value_or(""), r.get<int64_t>(1).value_or(-1)};
                            });
    return r ? *r : std::vector<RecordingPoint>{};
  }
  // Makes a media file that exists, so its path can be resolved by recording_key_path. The
  // returned path is the unresolved one; database lookups need the key made from it.
  fs::path recording(const std::string& stem, const char* ext = ".mp4") {
    fs::path p = recordings_ / (stem + ext);
    write_file(p, "media");
    return p;
  }

  TempFolder home_;
  TempFolder folder_;
  // Must stay below folder_: members are initialised in the order they are declared, and this one
  // is built from folder_.
  fs::path recordings_ = folder_ / "Vantora Recordings";
};

TEST_F(RecordingIndex, BeginStartsAfreshAndForgetRemovesRowAndPoints) {
  // The file has to exist before the key is taken, as the key is the resolved path for an existing
  // file and the plain path otherwise.
  const std::string key = recording_key_path(recording("Vantora 2025-03-09 10.30.05"));
  ASSERT_TRUE(recording_index_begin(key, 1000));
  ASSERT_TRUE(recording_index_add_point(key, 5, "sermon"));
  ASSERT_TRUE(recording_index_add_point(key, 9, "prayer"));
  EXPECT_EQ(points(key), (std::vector<RecordingPoint>{{"sermon", 5}, {"prayer", 9}}));

  // The same file started again: the new start time, no old points.
  ASSERT_TRUE(recording_index_begin(key, 2000));
  EXPECT_EQ(row(key).started, 2000);
  EXPECT_TRUE(points(key).empty());

  ASSERT_TRUE(recording_index_add_point(key, 1, "x"));
  ASSERT_TRUE(recording_index_forget(key));
  EXPECT_FALSE(row(key).present);
  EXPECT_TRUE(points(key).empty());
}

// Each case may store a start, then imports the same side files twice and compares the row and the
// points. The double import stands for a pass that runs again over files it has already taken in.
TEST_F(RecordingIndex, ImportKeepsStoredStartsAndNeverDoublesPoints) {
  const std::vector<RecordingPoint> three{{"a", 1}, {"b", 2}, {"c", 3}};
  const std::vector<RecordingPoint> three_tmp{{"ta", 1}, {"tb", 2}, {"tc", 3}};
  const std::vector<RecordingPoint> four{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  struct Case {
    const char* name;
    // When set, recording_index_begin runs before the import, so the import meets an existing row.
    std::optional<int64_t> stored_start;  // a row before the import
    RecordingSideFiles side;
    Row expected_row;
    std::vector<RecordingPoint> expected_points;
  };
  // Two rules decide the outcomes. A stored start wins over the side file: 5 is stored, 7 is
  // imported, 5 stays. Of the two marker lists the copy wins unless the finished one holds more
  // points: 3 against 3 gives the copy, 4 against 3 gives the finished list.
  const Case cases[] = {
      {"a new key gets its start", std::nullopt, {.started_at_ms = 7}, {7, true}, {}},
      {"a stored start is kept", 5, {.started_at_ms = 7}, {5, true}, {}},
      {"markers alone make no row", std::nullopt, {.markers = three}, {std::nullopt, false}, three},
      {"equal counts take the copy", std::nullopt, {.markers = three, .markers_tmp = three_tmp}, {}, three_tmp},
      {"more finished markers win", std::nullopt, {.markers = four, .markers_tmp = three_tmp}, {}, four},
      {"only the copy", std::nullopt, {.markers_tmp = three_tmp}, {}, three_tmp},
  };
  int n = 0;
  // Cases are taken by value because the key is filled in here. The number in it gives each case a
  // key of its own, so rows and points of one case can't reach another in the shared database.
  for (auto c : cases) {
    c.side.key = "/videos/Vantora case " + std::to_string(n++) + ".mp4";
    if (c.stored_start) {
      ASSERT_TRUE(recording_index_begin(c.side.key, *c.stored_start));
    }
    ASSERT_TRUE(recording_index_import_side_files(c.side)) << c.name;
    ASSERT_TRUE(recording_index_import_side_files(c.side)) << c.name;  // a second pass adds nothing
    const Row r = row(c.side.key);
    // A row is due when the table says so, when a start was stored before, or when the side file
    // brought one; markers by themselves create points but no row.
    EXPECT_EQ(r.present, c.expected_row.present || c.stored_start || c.side.started_at_ms) << c.name;
    if (c.expected_row.present) {
      EXPECT_EQ(r.started, c.expected_row.started) << c.name;
    }
    EXPECT_EQ(points(c.side.key), c.expected_points) << c.name;
  }
}

// An empty optional means the file could not be used, while an empty list means it was read and
// holds no points. The import depends on that difference, since an unusable file is left on disk.
TEST_F(RecordingIndex, SideFilesAreReadStrictly) {
  struct Case {
    const char* content;
    std::optional<std::vector<RecordingPoint>> points;
  };
  // One bad element voids the whole list, even when the elements before it are good. Unknown
  // members such as the colour are ignored, and a time of 0 is allowed.
  const Case markers[] = {
      {R"([{"tsMs":0,"label":"start"},{"tsMs":65000,"label":"sermon","color":"red"}])",
       std::vector<RecordingPoint>{{"start", 0}, {"sermon", 65000}}},
      {"[]", std::vector<RecordingPoint>{}},
      {R"([{"tsMs":1,"label":"a"},{"tsMs":2}])", std::nullopt},          // one without a label
      {R"([{"tsMs":1,"label":"a"},{"tsMs":-2,"label":"b"}])", std::nullopt},  // a negative time
      {R"([{"tsMs":1.5,"label":"a"}])", std::nullopt},
      {R"([{"tsMs":1,"label":7}])", std::nullopt},
      {R"({"tsMs":1,"label":"a"})", std::nullopt},
      {R"([{"tsMs":1,"label":"a"})", std::nullopt},  // cut off
  };
  for (const auto& c : markers) {
    write_file(folder_ / "m.json", c.content);
    EXPECT_EQ(read_markers_file(folder_ / "m.json"), c.points) << c.content;
  }
  EXPECT_EQ(read_markers_file(folder_ / "missing.json"), std::nullopt);

  // The start must be an integer that fits a signed 64-bit value, so -5 passes, while 1.5, a
  // number in quotes and 18446744073709551615, the largest unsigned value, do not.
  const std::pair<const char*, std::optional<int64_t>> starts[] = {
      {R"({"startedAtMs":1741516205000})", 1741516205000},
      {R"({"startedAtMs":-5})", -5},
      {R"({"startedAtMs":1.5})", std::nullopt},
      {R"({"startedAtMs":"1741516205000"})", std::nullopt},
      {R"({"startedAtMs":18446744073709551615})", std::nullopt},
      {R"([1741516205000])", std::nullopt},
      {"not json", std::nullopt},
  };
  const fs::path media = recordings_ / "Vantora 2025-03-09 10.30.05.mp4";
  for (const auto& [content, start] : starts) {
    write_file(recordings_ / "Vantora 2025-03-09 10.30.05.start.json", content);
    auto side = read_recording_side_files(media);
    // The side file exists, so a result comes back even when its content is useless; the start is
    // then merely empty. Once the file is removed below, there is no result at all.
    ASSERT_TRUE(side) << content;
    EXPECT_EQ(side->started_at_ms, start) << content;
    // The media file is missing: the key is the path as given.
    EXPECT_EQ(side->key, media.string());
  }
  fs::remove(recordings_ / "Vantora 2025-03-09 10.30.05.start.json");
  EXPECT_FALSE(read_recording_side_files(media));
}

// B has two side files and is listed once, with the extension of its real media file. The files
// are written with B before A, while the expected list has A first, so the order comes from
// sorting. The subfolder is not searched.
TEST_F(RecordingIndex, AFolderListsEachRecordingWithSideFilesOnce) {
  write_file(recordings_ / "Vantora B.markers.json", "[]");
  write_file(recordings_ / "Vantora B.start.json", "{}");
  write_file(recordings_ / "Vantora B.webm", "media");
  write_file(recordings_ / "Vantora A.markers.json.tmp", "[]");  // no media: the .mp4 is assumed
  write_file(recordings_ / "Vantora C.mov", "media");             // no side file
  write_file(recordings_ / "Other D.start.json", "{}");           // not one of ours
  write_file(recordings_ / "Vantora.start.json", "{}");           // no space after the word
  fs::create_directories(recordings_ / "sub");
  write_file(recordings_ / "sub" / "Vantora E.start.json", "{}");
  EXPECT_EQ(list_recordings_sorted(recordings_),
            (std::vector<fs::path>{recordings_ / "Vantora A.mp4", recordings_ / "Vantora B.webm"}));
  EXPECT_TRUE(list_recordings_sorted(folder_ / "missing").empty());
}

// The close stops the pass between two recordings: the one done is whole,
// the next keeps its side files for the next start.
TEST_F(RecordingIndex, TheStartUpPassStopsBetweenRecordingsAtTheClose) {
  for (const char* name : {"Vantora 2025-03-09 10.30.05", "Vantora 2025-03-16 10.30.00"}) {
    (void)recording(name);
    write_file(recordings_ / (std::string(name) + ".start.json"), R"({"startedAtMs":1741516205000})");
  }
  const auto folders = side_file_folders(home_.path(), folder_.path());
  int asked = 0;
  // The question is put before each recording: the first time `asked` becomes 1 and the pass goes
  // on, the second time it becomes 2 and the pass stops. One recording is done, the earlier by
  // name.
  EXPECT_EQ(import_recording_side_files(folders, [&] { return ++asked < 2; }), 1u);
  EXPECT_FALSE(fs::exists(recordings_ / "Vantora 2025-03-09 10.30.05.start.json"));
  EXPECT_TRUE(fs::exists(recordings_ / "Vantora 2025-03-16 10.30.00.start.json"));
  // Without a question to ask, the pass runs to its end and takes the one recording that was left.
  EXPECT_EQ(import_recording_side_files(folders), 1u);
  EXPECT_EQ(row(recording_key_path(recordings_ / "Vantora 2025-03-16 10.30.00.mp4")).started, 1741516205000);
}

TEST_F(RecordingIndex, TheStartUpPassImportsTidiesAndLeavesWhatItCouldNotUse) {
  // This recording has two finished markers against one in the copy, so the finished list is the
  // one expected in the index.
  const fs::path good = recording("Vantora 2025-03-09 10.30.05");
  write_file(recordings_ / "Vantora 2025-03-09 10.30.05.start.json", R"({"startedAtMs":1741516205000})");
  write_file(recordings_ / "Vantora 2025-03-09 10.30.05.markers.json",
             R"([{"tsMs":10,"label":"hymn"},{"tsMs":20,"label":"sermon"}])");
  write_file(recordings_ / "Vantora 2025-03-09 10.30.05.markers.json.tmp", R"([{"tsMs":10,"label":"hym"}])");
  // One bad element: that file gives nothing and stays; the copy gives the points.
  const fs::path bad = recordings_ / "Vantora 2025-03-16 10.30.00.markers.json";
  write_file(bad, R"([{"tsMs":10,"label":"ok"},{"tsMs":-1,"label":"bad"}])");
  write_file(recordings_ / "Vantora 2025-03-16 10.30.00.markers.json.tmp", R"([{"tsMs":3,"label":"draft"}])");

  auto folders = side_file_folders(home_.path(), folder_.path());
  // The data home has no recordings folder of its own in this test, so it is left out of the list.
  ASSERT_EQ(folders, (std::vector<fs::path>{recordings_}));
  // Both recordings count, including the second, whose finished markers were unusable but whose
  // copy gave a point.
  EXPECT_EQ(import_recording_side_files(folders), 2u);
  EXPECT_EQ(recent_diag_lines().back().msg, "Tidied 2 older recordings");
  EXPECT_EQ(recent_diag_lines().back().tag, "broadcast");

  const std::string good_key = recording_key_path(good);
  EXPECT_EQ(row(good_key).started, 1741516205000);
  EXPECT_EQ(points(good_key), (std::vector<RecordingPoint>{{"hymn", 10}, {"sermon", 20}}));
  // No media file exists for this recording, so its key is the assumed .mp4 path, unresolved.
  const std::string bad_key = (recordings_ / "Vantora 2025-03-16 10.30.00.mp4").string();
  EXPECT_EQ(points(bad_key), (std::vector<RecordingPoint>{{"draft", 3}}));

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(recordings_)) left.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order, so they are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Vantora 2025-03-09 10.30.05.mp4", bad.filename().string()}));

  // The bad file alone is left: it gives nothing, so nothing is tidied or said.
  const size_t ring = recent_diag_lines().size();
  EXPECT_EQ(import_recording_side_files(folders), 0u);
  EXPECT_EQ(recent_diag_lines().size(), ring);
  EXPECT_EQ(points(bad_key).size(), 1u);
  EXPECT_TRUE(fs::exists(bad));
}

TEST_F(RecordingIndex, CandidateFoldersComeInOrderEachOnce) {
  const fs::path chosen = folder_ / "chosen";
  fs::create_directories(chosen);
  fs::create_directories(home_ / "recordings");
  // The spaces and the newline around the path check that the stored folder is trimmed before use.
  write_file(home_ / "recordings_dir.txt", "  " + chosen.string() + "\n");
  // The chosen folder comes first, then the one under Videos, then the one in the data home.
  EXPECT_EQ(side_file_folders(home_.path(), folder_.path()),
            (std::vector<fs::path>{chosen, recordings_, home_ / "recordings"}));
  // No Videos folder: the default is the fallback, kept once; a missing chosen one is skipped.
  write_file(home_ / "recordings_dir.txt", (folder_ / "gone").string());
  EXPECT_EQ(side_file_folders(home_.path(), std::nullopt), (std::vector<fs::path>{home_ / "recordings"}));
}

TEST_F(RecordingIndex, MarkersGoOnlyToTheCurrentRecording) {
  // The second value is the wall time; it comes back below as the stored start of A.
  base::ManualClock clock(0, 1741516205000);
  add_recording_point(1, "no recording");
  const fs::path a = recording("Vantora A");
  const fs::path b = recording("Vantora B");
  const std::string key_a = register_current_recording(a, clock);
  add_recording_point(10, "on A");
  const std::string key_b = register_current_recording(b, clock);
  add_recording_point(20, "on B");
  clear_current_recording_if(key_a);  // A finished while B runs: B keeps the markers
  add_recording_point(25, "still B");
  clear_current_recording_if(key_b);
  add_recording_point(30, "after");
  EXPECT_EQ(key_a, recording_key_path(a));
  EXPECT_EQ(row(recording_key_path(a)).started, 1741516205000);
  EXPECT_EQ(points(recording_key_path(a)), (std::vector<RecordingPoint>{{"on A", 10}}));
  EXPECT_EQ(points(recording_key_path(b)), (std::vector<RecordingPoint>{{"on B", 20}, {"still B", 25}}));
  auto conn = db();
  // Counts points under any key, so a marker set while nothing was current can't have landed
  // somewhere the per-key checks don't look.
  EXPECT_EQ(*conn.query_value<int64_t>("SELECT COUNT(*) FROM recording_points"), 3);
  register_current_recording(a, clock);
  clear_current_recording();  // the program's exit: nothing is current
  add_recording_point(40, "at exit");
  EXPECT_TRUE(points(key_a).empty());  // a new start cleared A's points; nothing came after
}

TEST_F(RecordingIndex, TheKeyIsTheResolvedPathOfTheOpenedFile) {
  const fs::path media = recording("Vantora K");
  fs::create_symlink(media, folder_ / "link.mp4");
  // The expected value goes through canonical as well, because the temporary folder may itself be
  // reached through a link.
  EXPECT_EQ(recording_key_path(folder_ / "link.mp4"), fs::canonical(media).string());
  EXPECT_EQ(recording_key_path(folder_ / "none.mp4"), (folder_ / "none.mp4").string());
}

TEST_F(RecordingIndex, ANewDataHomeGetsItsOwnIndexAndAnUnusableOneAnswersNo) {
  ASSERT_TRUE(recording_index_begin("k", 1));
  TempFolder other;
  // Storing another home must make the next write leave the open index and create one in the new
  // folder.
  data_home::store_data_home(data_home::DataHome{other.path(), false, std::nullopt});
  ASSERT_TRUE(recording_index_begin("k2", 2));
  EXPECT_TRUE(fs::exists(other / RECORDINGS_DB_FILE));
  EXPECT_FALSE(row("k2").present);  // not in the first home's file

  // A home whose folder is a file: logged, answered no, nothing thrown.
  write_file(other / "plain-file", "x");
  data_home::store_data_home(data_home::DataHome{other / "plain-file", false, std::nullopt});
  EXPECT_FALSE(recording_index_add_point("k", 1, "x"));
  EXPECT_TRUE(recent_diag_lines().back().msg.starts_with("recording data unavailable: ")) << recent_diag_lines().back().msg;
  EXPECT_EQ(recent_diag_lines().back().level, "error");
  // Puts the plain data folder back in force before `other` is deleted.
  data_home::store_data_home(std::nullopt);
}

// The securing pass moves the file away while it holds the index; the next
// write must open the file now in place, not the one the pass took.
TEST_F(RecordingIndex, AfterTheSecuringPassLetsGoTheNextWriteOpensTheFileAnew) {
  ASSERT_TRUE(recording_index_begin("k", 1));
  {
    // The hold lasts until the block ends, so it is released before the next write.
    auto held = hold_recordings_for_securing();
    // Drops the index's open database before its files are removed. The two files with suffixes
    // are those SQLite keeps beside a database in WAL mode; they go too, as they belong to the old
    // file.
    held->drop();
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(home_ / (std::string(RECORDINGS_DB_FILE) + end));
  }
  ASSERT_TRUE(recording_index_begin("k2", 2));
  ASSERT_TRUE(fs::exists(home_ / RECORDINGS_DB_FILE));
  EXPECT_TRUE(row("k2").present);
  // The first key is gone, which shows that the write went to a new file and not through a handle
  // to the removed one.
  EXPECT_FALSE(row("k").present);
}

}  // namespace
}  // namespace vantora::recordings
