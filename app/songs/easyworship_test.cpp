#include "app/songs/easyworship.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/songs/test_fixture.h"

namespace vantora::songs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct EwSong {
  int64_t rowid;
  std::optional<std::string> title, author, copyright, reference;
};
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
  EXPECT_EQ(titles(*r), (std::vector<std::string>{"", "apple", "Apple", "Zebra"}));
  EXPECT_EQ(r->skipped, 3);
  const EasyWorshipSong& zebra = r->songs[3];
  EXPECT_EQ(zebra.rtf, "{\\rtf1 zebra}");  // the later row of a song wins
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
      EXPECT_EQ(r.error().message.rfind("Couldn't find Songs.db and SongWords.db in that folder.", 0), 0u);
    }
  }
}

TEST(EasyWorship, RefusesWhatItCannotRead) {
  TempDir dir("easyworship-bad");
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
  for (const auto& e : fs::directory_iterator(clean.path()))
    EXPECT_TRUE(e.path().extension() == ".db") << e.path();
}

TEST(EasyWorship, CollationIgnoresCaseBeyondAscii) {
  EXPECT_EQ(compare_utf8_u_ci("ÉCOLE", "école"), 0);
  EXPECT_LT(compare_utf8_u_ci("abc", "ABCD"), 0);
  EXPECT_GT(compare_utf8_u_ci("Zebra", "apple"), 0);
  TempDir dir("easyworship-collate");
  write_easyworship(dir.path(), {}, {});
  auto c = open_easyworship_db(dir.path() / "Songs.db").value();
  EXPECT_EQ(c.query_value<int64_t>("SELECT 'Ärger' = 'ärger' COLLATE UTF8_U_CI").value(), 1);
}

}  // namespace
}  // namespace vantora::songs
