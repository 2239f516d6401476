// transcriptions.db itself: the schema of a fresh home, the column older
// files gain, the column probe, and a keyed home's file at rest.
#include "app/history/db.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/history/test_fixture.h"
#include "app/shell/test_process.h"

namespace vantora::history {
namespace {

using testing::TempFolder;

data_home::DataHome plain_home(const std::filesystem::path& p) { return {p, false, std::nullopt}; }

// Both steps in the order the program needs them; an error from either one comes back as the
// result.
Result<HistoryDb> prepare(const data_home::DataHome& home) {
  auto conn = TRY(open_history_db(home, HISTORY_DB_FILE));
  return ensure_history_schema(std::move(conn));
}

TEST(HistoryDbFile, AFreshHomeGetsTheFolderAndTheWholeSchema) {
  TempFolder f("fresh");
  // Neither "accounts" nor "nested" exists yet, so opening has to create the whole path.
  auto home = plain_home(f.path() / "accounts" / "nested");
  auto db = prepare(home);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_TRUE(std::filesystem::exists(home.folder / "transcriptions.db"));
  // Left out are SQLite's own tables and the helper tables FTS5 creates beside its index. The
  // underscore in LIKE stands for any one character, so the pattern needs at least one after
  // "segments_fts", and the index itself stays in the list.
  auto names = db->conn.query_map(
      "SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite_%' "
      "AND name NOT LIKE 'segments_fts_%' ORDER BY name",
      {}, [](const db::Row& r) { return r.get<std::string>(0); });
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"generated_content", "idx_gencontent_session", "idx_scriptures_session",
                                              "idx_segments_session", "segment_words", "segments", "segments_fts",
                                              "session_scriptures", "sessions"}));
  // WAL mode is stored in the file, but foreign_keys belongs to the connection, so it must have
  // been set during this very open.
  EXPECT_EQ(*db->conn.pragma_get<std::string>("journal_mode"), "wal");
  EXPECT_EQ(*db->conn.pragma_get<int64_t>("foreign_keys"), 1);
  EXPECT_FALSE(db->book.live_session_id);
}

TEST(HistoryDbFile, AnOlderFileGainsTheEngineColumnOnce) {
  TempFolder f("old");
  {
    std::filesystem::create_directories(f.path());
    auto old = db::Connection::open(f.path() / "transcriptions.db");
    ASSERT_TRUE(old);
    // The segments table as it was without engine, with one row in it, to show that the upgrade
    // keeps what was there.
    ASSERT_TRUE(old->execute_batch(
        "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT, started_at TEXT NOT NULL, ended_at TEXT, "
        "duration_ms INTEGER, stt_mode TEXT, notes TEXT);"
        "CREATE TABLE segments (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL REFERENCES "
        "sessions(id) ON DELETE CASCADE, text TEXT NOT NULL, timestamp REAL NOT NULL, is_final INTEGER NOT NULL "
        "DEFAULT 1, speaker TEXT, confidence REAL);"
        "INSERT INTO sessions (id, started_at) VALUES ('s1', '2024-01-07T10:00:00+00:00');"
        "INSERT INTO segments (session_id, text, timestamp) VALUES ('s1', 'in the beginning', 0);"));
    EXPECT_FALSE(table_has_column(*old, "main"));
  }
  // The first round adds the column. The second must notice it, since adding it again would fail
  // with a duplicate column.
  for (int round = 0; round < 2; ++round) {
    auto db = prepare(plain_home(f.path()));
    ASSERT_TRUE(db) << "round " << round << ": " << db.error().message;
    EXPECT_TRUE(table_has_column(db->conn, "main"));
    EXPECT_EQ(*db->conn.query_value<int64_t>("SELECT count(*) FROM pragma_table_info('segments') WHERE name = 'engine'"), 1);
    // The old row survives, and its engine stays NULL because the added column has no default.
    EXPECT_EQ(*db->conn.query_value<int64_t>("SELECT count(*) FROM segments WHERE engine IS NULL"), 1);
  }
}

TEST(HistoryDbFile, TheColumnProbeAnswersOnlyForTheSchemaItNames) {
  TempFolder f("probe");
  auto db = prepare(plain_home(f.path()));
  ASSERT_TRUE(db);
  EXPECT_TRUE(table_has_column(db->conn, "main"));
  EXPECT_FALSE(table_has_column(db->conn, "plain")) << "not attached";
  // Pasted into the SQL, this name would close the quote and the call and comment out the rest.
  // Bound as a value it is just a schema that does not exist.
  EXPECT_FALSE(table_has_column(db->conn, "main') --")) << "a schema name is a value, never SQL";

  std::filesystem::path bare = f.path() / "bare.db";
  {
    auto c = db::Connection::open(bare);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE segments (id INTEGER PRIMARY KEY, text TEXT);"));
  }
  // main has the column and the attached file does not, so the false answer below proves that the
  // probe looks in the schema it was given.
  ASSERT_TRUE(db->conn.attach_plain(bare.string(), "plain"));
  EXPECT_FALSE(table_has_column(db->conn, "plain"));
  ASSERT_TRUE(db->conn.execute_batch("ALTER TABLE plain.segments ADD COLUMN engine TEXT;"));
  EXPECT_TRUE(table_has_column(db->conn, "plain"));
}

TEST(HistoryDbFile, AKeyedHomeIsUnreadableWithoutItsKey) {
  TempFolder f("keyed");
  data_home::DataKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 11 + 3);
  const data_home::DataHome home{f.path(), true, key};
  {
    // The block ends the connection before the file is read from outside. SQLite moves the
    // write-ahead log into the main file when the last connection closes, so the row is in the
    // bytes examined below.
    auto db = prepare(home);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(db->conn.execute("INSERT INTO sessions (id, title, started_at) VALUES ('s1', 'Sunday sermon', 'x')"));
  }
  const std::string file = (f.path() / "transcriptions.db").string();
  // Debian's sqlite3 has no codec: the file is noise to it.
  auto peek = vantora::testing::run_process({"sqlite3", file, "SELECT title FROM sessions;"});
  EXPECT_NE(peek.exit_code, 0) << peek.out;
  EXPECT_EQ(peek.out.find("Sunday sermon"), std::string::npos);
  std::ifstream raw(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(raw)), {});
  // A plain SQLite file begins with this text, so its absence shows that the header is encrypted
  // too, not only the rows.
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);

  auto again = prepare(home);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again->conn.query_value<std::string>("SELECT title FROM sessions"), "Sunday sermon");

  data_home::DataKey wrong = key;
  // A single changed bit is enough to be refused, and the error comes during preparation, before a
  // caller has a HistoryDb to work with.
  wrong[0] ^= 1;
  auto refused = prepare({f.path(), true, wrong});
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_app_error(refused.error()), "database error: file is not a database");
  auto plain = prepare(plain_home(f.path()));
  ASSERT_FALSE(plain) << "nor opened as a plain file";
  EXPECT_EQ(fmt_app_error(plain.error()), "database error: file is not a database");
}

}  // namespace
}  // namespace vantora::history
