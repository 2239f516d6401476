/*
 * Exercises easyworship_read on small databases written at run time into temporary folders.
 * write_easyworship makes an ordinary pair of files from lists of rows, and write_easyworship_wal
 * makes a pair in WAL mode, with or without its log. folder_bytes takes a snapshot before and
 * after a read, which is how the WAL tests show that nothing was written. ReadOnlyFolderChild is
 * the second half of ReadsAWalPairInAFolderItCannotWrite, which starts it in another process when
 * running as root and passes the folder in an environment variable.
 */
#include "app/songs/easyworship.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/shell/test_process.h"
#include "app/songs/test_fixture.h"

namespace vantora::songs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One row of `song`, with the fields in column order; nullopt is stored as NULL. `reference` goes
// into reference_number, which the reader hands back as the CCLI number.
struct EwSong {
  int64_t rowid;
  std::optional<std::string> title, author, copyright, reference;
};
// One row of `word`. Its rowid is left to SQLite, so the order in the vector is the order of the
// rows, which matters when two rows share a song_id.
struct EwWords {
  std::optional<int64_t> song_id;
  std::optional<std::string> words;
};

// EasyWorship's two files, with the names in the case given.
void write_easyworship(const fs::path& folder, const std::vector<EwSong>& songs, const std::vector<EwWords>& words,
                       const std::string& songs_name = "Songs.db", const std::string& words_name = "SongWords.db") {
  fs::create_directories(folder);
  {
    // EasyWorship declares its own collation on the columns, as here.
    auto c = db::Connection::open(folder / songs_name).value();
    // A collation belongs to the connection, not to the file, so it has to be registered here
    // before CREATE TABLE names it.
    c.create_collation("UTF8_U_CI", compare_utf8_u_ci).value();
    c.execute_batch("CREATE TABLE song (rowid INTEGER PRIMARY KEY, title TEXT COLLATE UTF8_U_CI, author TEXT,"
                    " copyright TEXT, reference_number TEXT)")
        .value();
    for (const auto& s : songs)
      c.execute("INSERT INTO song VALUES (?1, ?2, ?3, ?4, ?5)", {s.rowid, s.title, s.author, s.copyright, s.reference})
          .value();
  }
  auto c = db::Connection::open(folder / words_name).value();
  c.execute_batch("CREATE TABLE word (rowid INTEGER PRIMARY KEY, song_id INTEGER, words TEXT)").value();
  for (const auto& w : words) c.execute("INSERT INTO word (song_id, words) VALUES (?1, ?2)", {w.song_id, w.words}).value();
}

// Keeps the order of the result, so one comparison checks both which songs were read and how they
// were sorted.
std::vector<std::string> titles(const EasyWorshipFolder& f) {
  std::vector<std::string> out;
  for (const auto& s : f.songs) out.push_back(s.title);
  return out;
}

TEST(EasyWorship, ReadsSongsWithTheirWordsAndCountsTheRest) {
  TempDir dir("easyworship");
  write_easyworship(dir.path(),
                    {{1, "Zebra", "  ", "(c) 1900", " 1234 "},
                     {2, "apple", "Ann", std::nullopt, std::nullopt},
                     {3, "Apple", std::nullopt, "  ", ""},
                     {4, std::nullopt, "Nobody", std::nullopt, std::nullopt},
                     {5, "No words", std::nullopt, std::nullopt, std::nullopt},
                     {6, "Blank words", std::nullopt, std::nullopt, std::nullopt},
                     {7, "Null words", std::nullopt, std::nullopt, std::nullopt}},
                    {{1, "{\\rtf1 old}"},
                     {1, "{\\rtf1 zebra}"},
                     {2, "{\\rtf1 apple}"},
                     {3, "{\\rtf1 Apple}"},
                     {4, "{\\rtf1 untitled}"},
                     {6, " \n\t "},
                     {7, std::nullopt},
                     {std::nullopt, "{\\rtf1 orphan}"}});
  auto r = easyworship_read(dir.path());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->folder, dir.path().string());
  // Song 4 has a NULL title but does have words, so it is kept under an empty title and sorts
  // first. "apple" (2) and "Apple" (3) are equal when case is ignored and are expected in rowid
  // order; a plain byte sort would have put "Apple" and "Zebra" before "apple".
  EXPECT_EQ(titles(*r), (std::vector<std::string>{"", "apple", "Apple", "Zebra"}));
  // Songs 5 (no row in `word`), 6 (only white space) and 7 (NULL words). The orphan row belongs to
  // no song and is not counted.
  EXPECT_EQ(r->skipped, 3);
  const EasyWorshipSong& zebra = r->songs[3];
  EXPECT_EQ(zebra.rtf, "{\\rtf1 zebra}");  // the later row of a song wins
  // Optional fields come back trimmed, and a field with nothing left counts as absent: the author
  // "  " turns into nullopt, while " 1234 " below keeps its digits.
  EXPECT_EQ(zebra.author, std::nullopt);
  EXPECT_EQ(zebra.copyright, "(c) 1900");
  EXPECT_EQ(zebra.ccli, "1234");
  EXPECT_EQ(r->songs[2].copyright, std::nullopt);
  EXPECT_EQ(r->songs[2].ccli, std::nullopt);
}

TEST(EasyWorship, FindsTheDataFolderUpToThreeLevelsDown) {
  struct Case {
    std::vector<std::string> below;  // folders from the chosen one to the data folder
    std::string songs_name, words_name;
    bool found;
  };
  // The chosen folder is itself the first of the EASYWORSHIP_SEARCH_LEVELS (4), so three folders
  // below it are still reached. The last case puts the files four below, on level five, and must
  // fail.
  const Case cases[] = {
      {{}, "Songs.db", "SongWords.db", true},
      {{"Databases"}, "SONGS.DB", "songwords.DB", true},
      {{"v6.1", "Databases"}, "songs.db", "SongWords.db", true},
      {{"v6.1", "Databases", "Data"}, "Songs.db", "SongWords.db", true},
      {{"Default", "v6.1", "Databases", "Data"}, "Songs.db", "SongWords.db", false},
  };
  for (const auto& c : cases) {
    TempDir dir("easyworship-depth");
    fs::path data = dir.path();
    for (const auto& part : c.below) data /= part;
    // Branches without the files, so that the search has to get past folders that lead nowhere.
    fs::create_directories(dir.path() / "Other" / "Empty");
    write_easyworship(data, {{1, "Song", std::nullopt, std::nullopt, std::nullopt}}, {{1, "{\\rtf1 words}"}}, c.songs_name,
                      c.words_name);
    auto r = easyworship_read(dir.path());
    SCOPED_TRACE(c.below.size());
    if (c.found) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->folder, data.string());
      EXPECT_EQ(r->songs.size(), 1u);
    } else {
      ASSERT_FALSE(r.has_value());
      // rfind with position 0 tests for a prefix, which leaves the rest of the message free to
      // change.
      EXPECT_EQ(r.error().message.rfind("Couldn't find Songs.db and SongWords.db in that folder.", 0), 0u);
    }
  }
}

TEST(EasyWorship, RefusesWhatItCannotRead) {
  TempDir dir("easyworship-bad");
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before the read below.
  std::ofstream(dir.path() / "file.txt") << "x";
  auto not_folder = easyworship_read(dir.path() / "file.txt");
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_EQ(not_folder.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(not_folder.error().message, (dir.path() / "file.txt").string() + " is not a folder.");

  // Songs.db alone is not enough, even with SongWords.db in another folder.
  write_easyworship(dir.path() / "a", {{1, "Song", std::nullopt, std::nullopt, std::nullopt}}, {});
  fs::remove(dir.path() / "a" / "SongWords.db");
  write_easyworship(dir.path() / "b", {}, {});
  fs::remove(dir.path() / "b" / "Songs.db");
  auto split = easyworship_read(dir.path());
  ASSERT_FALSE(split.has_value());
  EXPECT_EQ(split.error().message.rfind("Couldn't find", 0), 0u);

  // An outside file's "word" that is a view is not run.
  TempDir viewdir("easyworship-view");
  write_easyworship(viewdir.path(), {{1, "Song", std::nullopt, std::nullopt, std::nullopt}}, {});
  {
    auto c = db::Connection::open(viewdir.path() / "SongWords.db").value();
    // The view offers the same two columns as the real table, so a plain SELECT would succeed.
    // Only a check of what kind of object `word` is can give the error expected below.
    c.execute_batch("DROP TABLE word; CREATE VIEW word AS SELECT 1 AS song_id, 'x' AS words").value();
  }
  auto view = easyworship_read(viewdir.path());
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().kind, ErrorKind::Database);
  EXPECT_EQ(view.error().message, "SongWords.db has no readable `word` table: word is not a table");

  // Nothing is written to EasyWorship's files: no journal, no WAL beside them.
  TempDir clean("easyworship-clean");
  write_easyworship(clean.path(), {{1, "Song", std::nullopt, std::nullopt, std::nullopt}}, {{1, "{\\rtf1 a}"}});
  auto before = fs::last_write_time(clean.path() / "Songs.db");
  ASSERT_TRUE(easyworship_read(clean.path()).has_value());
  EXPECT_EQ(fs::last_write_time(clean.path() / "Songs.db"), before);
  // A side file's suffix becomes part of its extension, as in ".db-wal" or ".db-journal", so
  // comparing with ".db" catches every one of them.
  for (const auto& e : fs::directory_iterator(clean.path()))
    EXPECT_TRUE(e.path().extension() == ".db") << e.path();
}

// EasyWorship's files as a running EasyWorship leaves them in WAL mode: the
// main file plus a log that still holds the later songs (copied while the
// writer is open, so nothing is checkpointed). Without `pending`, the log is
// checkpointed and gone.
void write_easyworship_wal(const fs::path& folder, bool pending) {
  // The databases are built apart from the target folder so that only chosen files reach it.
  // SQLite's -shm file stays behind here, and a reader that wanted one would have to create it,
  // which the snapshots would show.
  TempDir staging("easyworship-staging");
  fs::create_directories(folder);
  const std::pair<const char*, const char*> files[] = {
      {"Songs.db",
       "CREATE TABLE song (rowid INTEGER PRIMARY KEY, title TEXT, author TEXT, copyright TEXT, reference_number TEXT);"
       "INSERT INTO song VALUES (1, 'Before the log', NULL, NULL, NULL);"},
      {"SongWords.db",
       "CREATE TABLE word (rowid INTEGER PRIMARY KEY, song_id INTEGER, words TEXT);"
       "INSERT INTO word (song_id, words) VALUES (1, '{\\rtf1 one}'), (2, '{\\rtf1 two}');"}};
  for (const auto& [name, sql] : files) {
    auto c = db::Connection::open(staging.path() / name).value();
    // Automatic checkpoints are turned off before any table exists, so what is written afterwards
    // stays in the log until a checkpoint is asked for.
    c.execute_batch("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;").value();
    c.execute_batch(sql).value();
    if (std::string_view(name) == "Songs.db") c.execute_batch("INSERT INTO song VALUES (2, 'In the log', NULL, NULL, NULL)").value();
    // TRUNCATE moves the whole log into the main file and empties it. The main file is still
    // marked as WAL, so this case gives the reader a WAL database with no log beside it.
    if (!pending) c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").value();
    // Has to happen while `c` is open: closing the last connection would checkpoint the log and
    // delete it.
    fs::copy_file(staging.path() / name, folder / name);
    if (pending) fs::copy_file(staging.path() / (std::string(name) + "-wal"), folder / (std::string(name) + "-wal"));
  }
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  // Keyed by file name, so comparing two of these maps notices an added file, a missing file and a
  // changed byte alike.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// A WAL pair is read whole (the songs still in the log included), and
// nothing is written beside it: no -shm, no change to the log.
TEST(EasyWorship, AWalPairIsReadWholeAndLeftAsItWas) {
  for (bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "log with changes" : "log checkpointed");
    TempDir dir("easyworship-wal");
    write_easyworship_wal(dir.path(), pending);
    // Checks the fixture itself: without this, a log that was never copied would let the pending
    // case pass without testing anything.
    ASSERT_EQ(fs::exists(dir.path() / "Songs.db-wal"), pending);
    const auto before = folder_bytes(dir.path());
    auto r = easyworship_read(dir.path());
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(titles(*r), (std::vector<std::string>{"Before the log", "In the log"}));
    EXPECT_EQ(folder_bytes(dir.path()), before);
  }
}

// Run only by the test below, as another user, on the folder it names.
TEST(EasyWorship, ReadOnlyFolderChild) {
  // In an ordinary run of the whole suite the variable is not set, and the test skips instead of
  // failing.
  const char* folder = std::getenv("VANTORA_TEST_EW_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "run as another user by ReadsAWalPairInAFolderItCannotWrite";
  // Root is not held back by permission bits, so a read done as root would prove nothing here.
  ASSERT_NE(geteuid(), 0u);
  auto r = easyworship_read(folder);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(titles(*r), (std::vector<std::string>{"Before the log", "In the log"}));
}

// A folder the user may only read (EasyWorship's, shared from another
// account): the read must succeed without writing anything there.
TEST(EasyWorship, ReadsAWalPairInAFolderItCannotWrite) {
  for (bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "log with changes" : "log checkpointed");
    TempDir dir("easyworship-ro");
    write_easyworship_wal(dir.path() / "Data", pending);
    // Takes write permission from the folder only, leaving its other bits alone. That is enough to
    // stop side files from being created in it.
    fs::permissions(dir.path() / "Data", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const auto before = folder_bytes(dir.path() / "Data");
    if (geteuid() != 0) {
      auto r = easyworship_read(dir.path() / "Data");
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(titles(*r), (std::vector<std::string>{"Before the log", "In the log"}));
    } else {
      // As root every folder is writable: the read runs in this binary as nobody.
      ::setenv("VANTORA_TEST_EW_FOLDER", (dir.path() / "Data").c_str(), 1);
      // The link is resolved here because inside the child /proc/self/exe would name setpriv, not
      // this test binary. Clearing the groups keeps root's group rights from following the
      // process.
      auto child = vantora::testing::run_process(
          {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", fs::read_symlink("/proc/self/exe").string(),
           "--gtest_filter=EasyWorship.ReadOnlyFolderChild"});
      ::unsetenv("VANTORA_TEST_EW_FOLDER");
      EXPECT_EQ(child.exit_code, 0) << child.out;
      // An exit code of 0 is not enough, since a run whose test was skipped also ends with 0. This
      // line and the next demand that the test really ran.
      EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
      EXPECT_EQ(child.out.find("SKIPPED"), std::string::npos) << child.out;
    }
    EXPECT_EQ(folder_bytes(dir.path() / "Data"), before);
    // Files can be deleted only from a writable folder, so the permission is given back once the
    // comparison is done.
    fs::permissions(dir.path() / "Data", fs::perms::owner_write, fs::perm_options::add);
  }
}

TEST(EasyWorship, CollationIgnoresCaseBeyondAscii) {
  // É and é differ in their second UTF-8 byte, which folding only A to Z would leave unequal.
  EXPECT_EQ(compare_utf8_u_ci("ÉCOLE", "école"), 0);
  EXPECT_LT(compare_utf8_u_ci("abc", "ABCD"), 0);
  // In raw bytes "Z" (0x5A) comes before "a" (0x61); after lower-casing, "z" (0x7A) comes after
  // it.
  EXPECT_GT(compare_utf8_u_ci("Zebra", "apple"), 0);
  TempDir dir("easyworship-collate");
  write_easyworship(dir.path(), {}, {});
  auto c = open_easyworship_db(dir.path() / "Songs.db").value();
  // Shows that open_easyworship_db registers the collation on its connection: the query would fail
  // without it, and SQLite's own NOCASE, which folds ASCII only, would give 0.
  EXPECT_EQ(c.query_value<int64_t>("SELECT 'Ärger' = 'ärger' COLLATE UTF8_U_CI").value(), 1);
}

}  // namespace
}  // namespace vantora::songs
