// Locked copies and merges of the home's plain databases.
#include "app/data_home/locked_copy.h"

#include <gtest/gtest.h>

#include "app/data_home/test_fixture.h"

namespace vantora::data_home {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Gives each test a "plain" and a "home" folder under one temporary folder, and one key for the
// locked side.
class LockedCopy : public ::testing::Test {
 protected:
  // The hook outlives the test that sets it, so without this reset it would also run on the copies
  // of later tests.
  void TearDown() override { set_copy_check_hook({}); }
  fs::path plain(const char* name) const { return dir_.path() / "plain" / name; }
  fs::path locked(const char* name) const { return dir_.path() / "home" / name; }
  TempFolder dir_{"locked-copy"};
  DataKey key_ = key_of(7);
  void SetUp() override {
    fs::create_directories(dir_.path() / "plain");
    fs::create_directories(dir_.path() / "home");
  }
};

TEST_F(LockedCopy, StampsTreatAnEmptyWalAsNoneAndSeeAWrite) {
  {
    auto c = open_plain_db(plain(NOTES_DB));
    ASSERT_TRUE(c->execute_batch(NOTES_SCHEMA));
    // Truncating moves the written pages into the database file and leaves the -wal with 0 bytes.
    ASSERT_TRUE(c->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  const Stamps truncated = database_file_stamps(plain(NOTES_DB));
  // The -wal has to be there and empty at this point, or the next check would only repeat the
  // absent case tested further down.
  EXPECT_EQ(fs::file_size(plain("notes.db-wal")), 0u);
  EXPECT_EQ(truncated[1], FileStamp{});
  fs::remove(plain("notes.db-wal"));
  EXPECT_EQ(database_file_stamps(plain(NOTES_DB)), truncated) << "an absent -wal stamps like an empty one";
  // This connection stays open while the stamps are taken, so the new row may still sit in the
  // -wal alone. That is why the stamps cover both files.
  auto c = open_plain_db(plain(NOTES_DB));
  ASSERT_TRUE(c->execute("INSERT INTO notes (id) VALUES ('n1')"));
  EXPECT_NE(database_file_stamps(plain(NOTES_DB)), truncated);
}

TEST_F(LockedCopy, TheCopyIsKeyedAndHoldsEveryRow) {
  {
    auto c = transcriptions_db(plain(TRANSCRIPTIONS_DB));
    add_session(c, "s1", {"in the beginning", "was the word"});
    // The table's name contains a double quote, so the row count works only if the export check
    // quotes names properly.
    ASSERT_TRUE(c.execute_batch("CREATE TABLE \"odd\"\"name\" (x); INSERT INTO \"odd\"\"name\" VALUES (1), (2);"));
  }
  ASSERT_TRUE(export_locked_copy(plain(TRANSCRIPTIONS_DB), locked(TRANSCRIPTIONS_DB), key_));

  // A separate program opens the file without a key, which shows that the file itself is encrypted
  // and not just guarded by this code.
  auto refused = sqlite3_cli(locked(TRANSCRIPTIONS_DB), "SELECT count(*) FROM sessions;");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("file is not a database"), std::string::npos) << refused.output;

  auto copy = open_db(locked(TRANSCRIPTIONS_DB), key_);
  EXPECT_EQ(count(copy, "SELECT count(*) FROM \"odd\"\"name\""), 2);
  // Virtual tables are not among the counted ones, so a search is the proof that the full-text
  // index came through.
  EXPECT_EQ(count(copy, "SELECT count(*) FROM segments_fts WHERE segments_fts MATCH 'beginning'"), 1);
}

TEST_F(LockedCopy, ACopyThatLostRowsIsRefused) {
  {
    auto c = notes_db(plain(NOTES_DB));
    ASSERT_TRUE(c.execute("INSERT INTO notes (id) VALUES ('n1')"));
  }
  // The hook empties the copy after the export, so the check counts 1 note in the source and 0 in
  // the copy.
  set_copy_check_hook([](db::Connection& copy) { (void)copy.execute("DELETE FROM notes"); });
  auto r = export_locked_copy(plain(NOTES_DB), locked(NOTES_DB), key_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, INCOMPLETE_COPY);
}

TEST_F(LockedCopy, MergedSessionsGetNewSegmentIdsAndAreFoundBySearch) {
  {
    auto l = transcriptions_db(locked(TRANSCRIPTIONS_DB), key_);
    add_session(l, "both", {"locked words"});
    auto p = transcriptions_db(plain(TRANSCRIPTIONS_DB));
    // The same session id with other text on each side: the locked text must survive and the plain
    // one must not be added to it.
    add_session(p, "both", {"plain version of a shared session"});
    add_session(p, "fresh", {"grace upon grace", "light of the world"});
  }
  ASSERT_TRUE(merge_into_locked(TRANSCRIPTIONS_DB, plain(TRANSCRIPTIONS_DB), locked(TRANSCRIPTIONS_DB), key_));

  auto l = open_db(locked(TRANSCRIPTIONS_DB), key_);
  EXPECT_EQ(count(l, "SELECT count(*) FROM sessions"), 2);
  EXPECT_EQ(count(l, "SELECT count(*) FROM segments WHERE session_id = 'both'"), 1) << "the locked session stays";
  // One segment of "both" and two of "fresh" make three distinct ids, so no plain segment took the
  // place of a locked one.
  EXPECT_EQ(count(l, "SELECT count(DISTINCT id) FROM segments"), 3);
  // The join through rowid fails if the index was filled with the plain segment's id where main
  // gave it another.
  EXPECT_EQ(count(l,
                  "SELECT count(*) FROM segments_fts f JOIN segments s ON s.id = f.rowid "
                  "WHERE segments_fts MATCH 'grace' AND s.session_id = 'fresh'"),
            1);
  // Comparing the word's text with its segment's catches words attached to the wrong segment,
  // which a plain count of words would miss.
  EXPECT_EQ(count(l,
                  "SELECT count(*) FROM segment_words w JOIN segments s ON s.id = w.segment_id "
                  "WHERE s.session_id = 'fresh' AND w.text = s.text"),
            2)
      << "word timings follow their segment's new id";
  EXPECT_EQ(count(l, "SELECT count(*) FROM session_scriptures WHERE session_id = 'fresh'"), 1);
  EXPECT_EQ(count(l, "SELECT count(*) FROM generated_content WHERE session_id = 'fresh'"), 1);
  // The one session left out is "both"; "fresh" was merged and is not counted.
  EXPECT_TRUE(logged("data: transcriptions.db merged; left out: 1 sessions that the locked history has already"));
}

TEST_F(LockedCopy, EnginesFollowWhatEachSideHas) {
  // An older plain file without the engine column gives NULL engines.
  {
    auto p = open_db(plain(TRANSCRIPTIONS_DB));
    ASSERT_TRUE(p.execute_batch(
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT, started_at TEXT NOT NULL, ended_at TEXT, "
        "duration_ms INTEGER, stt_mode TEXT, notes TEXT);"
        "CREATE TABLE segments (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT, text TEXT, timestamp REAL, "
        "is_final INTEGER, speaker TEXT, confidence REAL);"
        "CREATE TABLE segment_words (segment_id INTEGER, idx INTEGER, text TEXT, start_ms REAL, end_ms REAL);"
        "CREATE TABLE session_scriptures (id INTEGER PRIMARY KEY, session_id TEXT, book TEXT, chapter INTEGER, "
        "verse_start INTEGER, verse_end INTEGER, translation TEXT, detected_at REAL, was_displayed INTEGER, "
        "raw_text TEXT);"
        "CREATE TABLE generated_content (id INTEGER PRIMARY KEY, session_id TEXT, content_type TEXT, content TEXT, "
        "generated_at INTEGER, updated_at INTEGER);"
        "INSERT INTO sessions (id, started_at) VALUES ('old', 'x');"
        "INSERT INTO segments (session_id, text, timestamp, is_final) VALUES ('old', 'an old line', 1, 1);"));
    // The returned connection is dropped at once; the call is made only to create the locked
    // database with its tables.
    transcriptions_db(locked(TRANSCRIPTIONS_DB), key_);
  }
  ASSERT_TRUE(merge_into_locked(TRANSCRIPTIONS_DB, plain(TRANSCRIPTIONS_DB), locked(TRANSCRIPTIONS_DB), key_));
  auto l = open_db(locked(TRANSCRIPTIONS_DB), key_);
  // The merge selects NULL in place of the missing column, so the line arrives with its text and
  // no engine.
  EXPECT_EQ(count(l, "SELECT count(*) FROM segments WHERE text = 'an old line' AND engine IS NULL"), 1);
}

TEST_F(LockedCopy, NotesFollowTheirUpdatedTime) {
  {
    auto l = notes_db(locked(NOTES_DB), key_);
    auto p = notes_db(plain(NOTES_DB));
    // The ids name the side with the later updated_at. The content tells which version won, and
    // created_at shows whether the locked row was updated or a new one inserted.
    ASSERT_TRUE(l.execute_batch(
        "INSERT INTO notes VALUES ('newer-plain', 'L', 'L', 'locked', 'c-locked', '2025-01-01'),"
        "('same-time', 'L', 'L', 'locked', 'c-locked', '2025-01-01'),"
        "('newer-locked', 'L', 'L', 'locked', 'c-locked', '2025-03-01');"));
    ASSERT_TRUE(p.execute_batch(
        "INSERT INTO notes VALUES ('newer-plain', 'P', 'P', 'plain', 'c-plain', '2025-02-01'),"
        "('same-time', 'P', 'P', 'plain', 'c-plain', '2025-01-01'),"
        "('newer-locked', 'P', 'P', 'plain', 'c-plain', '2025-02-01'),"
        "('plain-only', 'P', 'P', 'plain', 'c-plain', '2025-02-01');"));
  }
  ASSERT_TRUE(merge_into_locked(NOTES_DB, plain(NOTES_DB), locked(NOTES_DB), key_));
  auto l = open_db(locked(NOTES_DB), key_);
  // "newer-plain" is the mixed case: the content comes from plain while the locked created_at
  // stays, because the update does not touch that column.
  const std::pair<const char*, const char*> want[] = {
      {"newer-plain", "plain|c-locked"}, {"same-time", "locked|c-locked"},
      {"newer-locked", "locked|c-locked"}, {"plain-only", "plain|c-plain"}};
  for (const auto& [id, content] : want) {
    auto got = l.query_value<std::string>("SELECT content || '|' || created_at FROM notes WHERE id = ?1", {id});
    EXPECT_EQ(got.value_or("missing"), content) << id;
  }
  // The two left out are "same-time" and "newer-locked"; an equal time counts for the locked side.
  EXPECT_TRUE(logged("data: notes.db merged; left out: 2 notes whose locked version is as new or newer"));
}

TEST_F(LockedCopy, RecordingsKeepTheLockedRowsAndPoints) {
  {
    auto l = recordings_db(locked(RECORDINGS_DB), key_);
    auto p = recordings_db(plain(RECORDINGS_DB));
    ASSERT_TRUE(l.execute_batch("INSERT INTO recordings VALUES ('/r/a.mp4', 1);"
                                "INSERT INTO recording_points (path, ts_ms, label) VALUES ('/r/a.mp4', 5, 'locked');"));
    // The shared recording has another start time and another point on the plain side, so each
    // value shows where it came from.
    ASSERT_TRUE(p.execute_batch("INSERT INTO recordings VALUES ('/r/a.mp4', 2), ('/r/b.mp4', 3);"
                                "INSERT INTO recording_points (path, ts_ms, label) VALUES ('/r/a.mp4', 6, 'plain'),"
                                "('/r/b.mp4', 7, 'plain');"));
  }
  ASSERT_TRUE(merge_into_locked(RECORDINGS_DB, plain(RECORDINGS_DB), locked(RECORDINGS_DB), key_));
  auto l = open_db(locked(RECORDINGS_DB), key_);
  // The start time stays 1; the plain row with 2 is ignored.
  EXPECT_EQ(count(l, "SELECT started_at_ms FROM recordings WHERE path = '/r/a.mp4'"), 1);
  EXPECT_EQ(count(l, "SELECT count(*) FROM recordings"), 2);
  // Only the point of /r/b.mp4 comes over. The plain point at 6 is left out because /r/a.mp4 has a
  // locked point already, even though the times differ.
  EXPECT_EQ(count(l, "SELECT count(*) FROM recording_points WHERE label = 'plain'"), 1);
}

TEST_F(LockedCopy, AFailedMergeLeavesTheLockedDatabaseAsItWas) {
  {
    auto l = transcriptions_db(locked(TRANSCRIPTIONS_DB), key_);
    add_session(l, "kept", {"kept words"});
    auto p = transcriptions_db(plain(TRANSCRIPTIONS_DB));
    add_session(p, "a", {"first"});
    add_session(p, "b", {"second"});
    // The last step of every session fails.
    ASSERT_TRUE(p.execute_batch("DROP TABLE generated_content;"));
  }
  auto r = merge_into_locked(TRANSCRIPTIONS_DB, plain(TRANSCRIPTIONS_DB), locked(TRANSCRIPTIONS_DB), key_);
  ASSERT_FALSE(r);
  auto l = open_db(locked(TRANSCRIPTIONS_DB), key_);
  // Only "kept" remains. Without the shared transaction the first plain session would be left half
  // merged.
  EXPECT_EQ(count(l, "SELECT count(*) FROM sessions"), 1);
  EXPECT_EQ(count(l, "SELECT count(*) FROM segments"), 1);
  // The search index is part of the same transaction, so the rolled back segment leaves no hit
  // behind.
  EXPECT_EQ(count(l, "SELECT count(*) FROM segments_fts WHERE segments_fts MATCH 'first'"), 0);
}

TEST_F(LockedCopy, MigrationMovesCopiesAgainWhenChangedAndKeepsFailures) {
  {
    auto t = transcriptions_db(plain(TRANSCRIPTIONS_DB));
    add_session(t, "s1", {"one"});
    auto n = notes_db(plain(NOTES_DB));
    ASSERT_TRUE(n.execute("INSERT INTO notes (id, updated_at) VALUES ('n1', '1')"));
  }
  // Both exported first; notes.db is written afterwards.
  std::vector<ExportedCopy> exported;
  for (const char* name : {TRANSCRIPTIONS_DB, NOTES_DB}) {
    auto c = open_plain_db(plain(name));
    // Emptying the -wal first means the stamps describe a plain file that holds all its rows
    // itself.
    ASSERT_TRUE(c && c->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
    // The stamps are taken before the export, so a write made during the copying would show as a
    // change.
    exported.push_back({name, database_file_stamps(plain(name))});
    (void)c->close();
    fs::path tmp = locked(name);
    // The name has to be the one migrate_plain_data builds, such as "notes.db.locking", or the
    // early copy would not be found.
    tmp += LOCKING_SUFFIX;
    ASSERT_TRUE(export_locked_copy(plain(name), tmp, key_));
  }
  {
    auto n = open_plain_db(plain(NOTES_DB));
    // This write changes the stamps of notes.db only. The early copy of transcriptions.db is
    // renamed into place, while notes.db is exported again.
    ASSERT_TRUE(n->execute("INSERT INTO notes (id, updated_at) VALUES ('n2', '2')"));
  }
  // True needs both no failure and no home file left in the plain folder. There is no
  // recordings.db here, and its absence does not count as a failure.
  EXPECT_TRUE(migrate_plain_data(dir_.path() / "plain", dir_.path() / "home", key_, exported));
  auto n = open_db(locked(NOTES_DB), key_);
  // A count of 1 would mean that the outdated early copy had been put in place.
  EXPECT_EQ(count(n, "SELECT count(*) FROM notes"), 2) << "the note written after the first copy is there";
  for (const char* gone : {"transcriptions.db", "transcriptions.db-wal", "transcriptions.db-shm", "notes.db",
                           "notes.db-wal", "notes.db-shm"})
    EXPECT_FALSE(fs::exists(plain(gone))) << gone;
  // The outdated copy and the new export use the same temporary name, and the final rename leaves
  // neither behind.
  EXPECT_FALSE(fs::exists(locked("notes.db.locking")));
}

}  // namespace
}  // namespace vantora::data_home
