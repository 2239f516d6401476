/*
 * Checks the opening of the songs databases against real files in temporary folders: new, older,
 * damaged and oddly named ones. Older files are built by hand with the schema they once had, then
 * opened through open_songs_db, and the tests look at the tables, the rows and the log. LogWatch
 * marks the log's length when it is made, so it has to be made after the preparation and before
 * the open under test. The last test goes through with_songs_db and an AppState, the way the
 * program does.
 */
#include "app/user_db/user_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/bible/test_fixture.h"
#include "app/shell/log.h"

namespace vantora::user_db {
namespace {

using bible::testing::TempDir;
namespace fs = std::filesystem;

// Log lines of these targets written since the mark.
class LogWatch {
 public:
  // The mark is a count of lines, not a time, so lines() returns what was added behind that
  // position.
  LogWatch() : start_(recent_diag_lines().size()) {}
  std::vector<std::string> lines(std::initializer_list<std::string_view> targets) const {
    auto all = recent_diag_lines();
    std::vector<std::string> out;
    // std::min covers a log that is now shorter than the mark: the loop then finds nothing instead
    // of indexing past the end.
    for (size_t i = std::min(start_, all.size()); i < all.size(); ++i)
      for (auto t : targets)
        if (all[i].tag == t) out.push_back(all[i].msg);
    return out;
  }

 private:
  size_t start_;
};

// Leaves out what SQLite and FTS5 create for themselves, such as sqlite_sequence for AUTOINCREMENT
// and songs_fts_data for the index. "_" in LIKE stands for exactly one character, so 'songs_fts_%'
// needs a tenth character and songs_fts, with nine, stays in the list.
std::vector<std::string> schema_names(db::Connection& c) {
  return c
      .query_map("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'songs_fts_%'"
                 " ORDER BY name",
                 {}, [](const db::Row& r) { return r.get<std::string>(0); })
      .value();
}

// Has neither the source nor the source_url column, so a query written for the user's songs table
// may not run on it.
void write_shipped(const fs::path& path) {
  fs::create_directories(path.parent_path());
  auto c = db::Connection::open(path).value();
  c.execute_batch(
       "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT NOT NULL, author TEXT, year INTEGER,"
       " lyrics TEXT NOT NULL, ccli TEXT, copyright TEXT, is_public_domain INTEGER NOT NULL);"
       "INSERT INTO songs VALUES (1, 'Abide with Me', 'Henry F. Lyte', 1847, 'Abide with me', NULL, NULL, 1);")
      .value();
  // Closed before anyone opens the file as immutable, since such an open would not look at a
  // journal left beside it.
  c.close().value();
}

// Covers both expected migration answers: "no such table" at the first open and "duplicate column"
// at the second. Neither may reach the log.
TEST(UserDb, FreshFolderGetsTheWholeSchemaSilently) {
  TempDir dir("user-db");
  LogWatch log;
  auto db = open_songs_db(std::nullopt, dir.path() / USER_DB_FILE);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  EXPECT_TRUE(db->has_source_url);
  EXPECT_FALSE(db->shipped.has_value());
  // The list is sorted by name and has one entry for each statement in SCHEMA, 15 in all. A new
  // table, index or trigger has to be added here too.
  EXPECT_EQ(schema_names(db->user),
            (std::vector<std::string>{"idx_library_items_added", "idx_local_service_plans_date",
                                      "idx_service_plans_date", "idx_user_songs_title", "library_collections",
                                      "library_items", "local_service_plans", "presentations", "service_plans",
                                      "service_sessions", "songs", "songs_ad", "songs_ai", "songs_au", "songs_fts"}));
  EXPECT_EQ(db->user.pragma_get<std::string>("journal_mode").value(), "wal");
  EXPECT_TRUE(log.lines({"songs", "library"}).empty());

  // Opening the same file again changes nothing and still says nothing.
  db.value().user.close().value();
  ASSERT_TRUE(open_songs_db(std::nullopt, dir.path() / USER_DB_FILE).has_value());
  EXPECT_TRUE(log.lines({"songs", "library"}).empty());
}

// The hand-made table lacks source_url alone. The first migration adds it, the second meets no
// library_items yet and stays silent, and the creation batch then skips songs because it exists.
// The old row reads NULL in the new column.
TEST(UserDb, OlderFileGainsTheSourceColumnAndKeepsItsSongs) {
  TempDir dir("user-db");
  auto path = dir.path() / USER_DB_FILE;
  {
    auto c = db::Connection::open(path).value();
    c.execute_batch(
         "CREATE TABLE songs (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, author TEXT,"
         " year INTEGER, lyrics TEXT NOT NULL, ccli TEXT, copyright TEXT, source TEXT NOT NULL DEFAULT 'user',"
         " is_public_domain INTEGER NOT NULL DEFAULT 0, created_at TEXT);"
         "INSERT INTO songs (title, lyrics) VALUES ('Old Song', 'old words');")
        .value();
  }
  LogWatch log;
  auto db = open_songs_db(std::nullopt, path).value();
  EXPECT_TRUE(db.has_source_url);
  EXPECT_EQ(db.user.query_value<std::string>("SELECT title FROM songs WHERE source_url IS NULL").value(),
            "Old Song");
  EXPECT_TRUE(log.lines({"songs"}).empty());
}

// SQLite adds a NOT NULL column to a table only with a default that is not NULL. That default is
// what the existing row reads, so 'Welcome' counts as not owned.
TEST(UserDb, OlderLibraryGainsTheOwnedColumnAsZero) {
  TempDir dir("user-db");
  auto path = dir.path() / USER_DB_FILE;
  {
    auto c = db::Connection::open(path).value();
    c.execute_batch(
         "CREATE TABLE library_items (id TEXT PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL,"
         " path TEXT NOT NULL UNIQUE, size_bytes INTEGER, duration_ms INTEGER, collection TEXT,"
         " tags_json TEXT NOT NULL DEFAULT '[]', thumb_path TEXT, added_at TEXT NOT NULL, last_used_at TEXT,"
         " use_count INTEGER NOT NULL DEFAULT 0, origin TEXT NOT NULL);"
         "INSERT INTO library_items (id, name, kind, path, added_at, origin)"
         " VALUES ('a', 'Welcome', 'image', '/media/welcome.png', '2025-01-01T00:00:00Z', 'library');")
        .value();
  }
  LogWatch log;
  auto db = open_songs_db(std::nullopt, path).value();
  EXPECT_EQ(db.user.query_value<int64_t>("SELECT owned FROM library_items WHERE id = 'a'").value(), 0);
  EXPECT_TRUE(log.lines({"songs", "library"}).empty());
}

TEST(UserDb, AFailingMigrationIsLoggedAndTheOpenGoesOn) {
  TempDir dir("user-db");
  auto path = dir.path() / USER_DB_FILE;
  {
    // A view named songs: the ALTER fails for a reason that is not one of
    // the two expected ones, and the creation batch then fails too.
    auto c = db::Connection::open(path).value();
    c.execute_batch("CREATE VIEW songs AS SELECT 1 AS id").value();
  }
  LogWatch log;
  auto db = open_songs_db(std::nullopt, path);
  ASSERT_FALSE(db.has_value());
  // The Database kind shows that the failure took the ordinary branch of `unusable`: an odd schema
  // is not reported as a damaged file.
  EXPECT_EQ(db.error().kind, ErrorKind::Database);
  auto lines = log.lines({"songs"});
  // One line, because only one migration logs under "songs". The failure of the creation batch
  // comes back as the error and is not logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("could not add the song source column: ", 0), 0u) << lines[0];
}

// Each row pins one rule of the escaping. The first needs a third slash before the drive letter;
// the second brings its own.
TEST(UserDb, FileUriEscapesOnlyWhatSqliteReads) {
  struct Case {
    const char* path;
    bool immutable;
    const char* uri;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Church #2\\data\\songs.db", true,
       "file:///C:/Program%20Files/Church%20%232/data/songs.db?immutable=1"},
      {"/opt/vantora/data/songs.db", false, "file:///opt/vantora/data/songs.db"},
      {"\\\\server\\share\\songs.db", false, "file:////server/share/songs.db"},
      {"/a/100%?b.db", true, "file:///a/100%25%3fb.db?immutable=1"},
      {"", false, "file:///"},
      {"rel/x&y=z.db", false, "file:///rel/x&y=z.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlite_file_uri(c.path, c.immutable), c.uri) << c.path;
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, whose three bytes EF BF BD then
  // pass through the escaping untouched.
  EXPECT_EQ(sqlite_file_uri(std::string("/a/\xff.db"), false), "file:///a/\xEF\xBF\xBD.db");
}

TEST(UserDb, ShippedFileOpensImmutableUnderAnAwkwardFolder) {
  TempDir dir("user-db");
  // Holds all four characters that need escaping. With a bare "#" or "?" SQLite would cut the path
  // short and miss the file.
  auto resources = dir.path() / "Church #2 100% ?sure";
  write_shipped(resources / "data" / "songs.db");
  auto shipped = shipped_songs_db_path(resources);
  ASSERT_TRUE(shipped.has_value());
  LogWatch log;
  auto db = open_songs_db(shipped, dir.path() / USER_DB_FILE).value();
  ASSERT_TRUE(db.shipped.has_value());
  EXPECT_EQ(db.shipped->query_value<std::string>("SELECT title FROM songs").value(), "Abide with Me");
  // The shipped folder may be read-only, so reading from it must leave no WAL file behind.
  EXPECT_FALSE(fs::exists(resources / "data" / "songs.db-wal"));
  EXPECT_TRUE(log.lines({"songs"}).empty());
  // The file lies under `resources`, not directly under the temporary folder, so the lookup there
  // finds no data/songs.db and answers nullopt.
  EXPECT_FALSE(shipped_songs_db_path(dir.path()).has_value());
  EXPECT_FALSE(shipped_songs_db_path(std::nullopt).has_value());
}

TEST(UserDb, UnreadableShippedFileIsOneWarning) {
  TempDir dir("user-db");
  auto shipped = dir.path() / "data" / "songs.db";
  fs::create_directories(shipped.parent_path());
  // The temporary stream is destroyed at the end of the statement, so the text is on disk before
  // the open.
  std::ofstream(shipped) << "this is not a database";
  LogWatch log;
  // The call to value() is itself a check: a useless shipped file must not keep the user's file
  // from opening.
  auto db = open_songs_db(shipped, dir.path() / USER_DB_FILE).value();
  // An immutable open is lazy: SQLite only notices the damage at the first read.
  if (db.shipped) {
    EXPECT_FALSE(db.shipped->query_value<int64_t>("SELECT count(*) FROM songs").has_value());
  } else {
    auto lines = log.lines({"songs"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("bundled songs DB open failed (file://", 0), 0u);
  }
}

// A damaged user-songs.db is named in the error, so the user (or whoever
// helps) can find it.
TEST(UserDb, ADamagedUserFileIsNamedInTheError) {
  TempDir dir("user-db-damaged");
  const auto user = dir.path() / USER_DB_FILE;
  // It must not be empty, because SQLite takes a file of zero bytes for a new database. These
  // bytes lack the header it looks for and are refused as no database.
  std::ofstream(user, std::ios::binary) << std::string(8192, 'x');
  auto db = open_songs_db(std::nullopt, user);
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(is_user_file_damaged(db.error()));
  // Compares the whole sentence, so a change of wording in user_file_damaged has to be made here
  // as well.
  EXPECT_EQ(fmt_app_error(db.error()),
            "Your songs and library file user-songs.db is damaged, so your own songs, media library and saved services "
            "cannot be read or changed. It was left as it is in " + dir.path().string() + ".");
}

TEST(UserDb, TriggersKeepTheIndexInStep) {
  TempDir dir("user-db");
  auto db = open_songs_db(std::nullopt, dir.path() / USER_DB_FILE).value();
  auto& c = db.user;
  // Asks the index and not the songs table, so a word is found only if a trigger has put it there.
  auto hits = [&](const char* word) {
    return c.query_value<int64_t>("SELECT count(*) FROM songs_fts WHERE songs_fts MATCH ?1", {word}).value();
  };
  c.execute("INSERT INTO songs (title, lyrics) VALUES ('Morning', 'sunrise praise')").value();
  EXPECT_EQ(hits("sunrise"), 1);
  c.execute("UPDATE songs SET lyrics = 'evening praise' WHERE title = 'Morning'").value();
  // An external-content index does not notice changes to its table. The update trigger has to take
  // out the old words first, with the old values; without that step "sunrise" would still match
  // the row.
  EXPECT_EQ(hits("sunrise"), 0);
  EXPECT_EQ(hits("evening"), 1);
  c.execute("DELETE FROM songs").value();
  EXPECT_EQ(hits("praise"), 0);
  // FTS5 takes commands as inserts into the column named like the table. This one fails if the
  // index is inconsistent in itself, which the counts above could miss.
  EXPECT_TRUE(c.execute("INSERT INTO songs_fts(songs_fts) VALUES('integrity-check')").has_value());
}

TEST(UserDb, SlotNeedsTheDataFolderAndOpensOnce) {
  TempDir dir("user-db");
  state::AppState state;
  // The error comes from the open step, so the work is not run. Nothing is kept from the failure
  // either: the same state opens normally below, once it has its folders.
  auto none = with_songs_db(state, [](SongsDb&) {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, state::APP_DATA_DIR_NOT_RESOLVED);
  EXPECT_FALSE(fs::exists(dir.path() / USER_DB_FILE));

  **state.data_dir.lock() = dir.path();
  **state.resource_dir.lock() = dir.path() / "no-resources";
  // Comparing addresses proves that the second call got the very same SongsDb. A reopened one
  // could hold the same data and hide that the files are opened at each use.
  const db::Connection* first = nullptr;
  ASSERT_TRUE(with_songs_db(state, [&](SongsDb& db) { first = &db.user; }).has_value());
  ASSERT_TRUE(with_songs_db(state, [&](SongsDb& db) { EXPECT_EQ(first, &db.user); }).has_value());
  EXPECT_TRUE(fs::exists(dir.path() / USER_DB_FILE));
  // The name is also the start of the slot's lock error, so renaming it changes a message.
  EXPECT_EQ(state.part<SongsDbSlot>().name(), "songs db");
}

}  // namespace
}  // namespace vantora::user_db
