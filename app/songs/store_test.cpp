/*
 * Tests the store against real SQLite files: the Store fixture opens a user database in a
 * temporary directory and, when songs are given, writes a shipped one first. Songs are added
 * through upsert_song, so the search tests also rely on the saving path. Where a test needs a
 * state the store does not write, it runs SQL on db.user directly. SongMatchQuery needs no
 * database and checks the expression builder alone.
 */
#include "app/songs/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/shell/log.h"
#include "app/shell/text.h"

#include "app/songs/test_fixture.h"

namespace vantora::songs {
namespace {

using testing::ShippedSong;
using testing::TempDir;
using user_db::SongsDb;

// Counts exact matches of tag and text. The log is kept outside the fixture, so a test compares a
// count taken before with one taken after rather than expecting 1.
size_t diag_count(std::string_view tag, std::string_view msg) {
  auto lines = recent_diag_lines();
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const DiagLine& l) { return l.tag == tag && l.msg == msg; }));
}

class Store : public ::testing::Test {
 protected:
  // With no shipped songs the path stays unset, so the opener is given the user database only.
  // shipped_fts false writes the songs table without its index, which leaves those songs to the
  // LIKE stage of a search.
  SongsDb open(const std::vector<ShippedSong>& shipped = {}, bool shipped_fts = true) {
    std::optional<std::filesystem::path> path;
    if (!shipped.empty()) {
      path = dir_.path() / "res" / "data" / "songs.db";
      testing::write_shipped_songs(*path, shipped, shipped_fts);
    }
    return user_db::open_songs_db(path, dir_.path() / "user-songs.db").value();
  }
  static Song add(SongsDb& db, std::string title, std::string lyrics, std::optional<std::string> author = {}) {
    SongInput in;
    in.title = std::move(title);
    in.lyrics = std::move(lyrics);
    in.author = std::move(author);
    return upsert_song(db, in).value();
  }
  // Joins source and title, as in user:Amazing Grace, so one comparison checks the order and which
  // database each song came from.
  static std::vector<std::string> titles(const std::vector<Song>& songs) {
    std::vector<std::string> out;
    for (const auto& s : songs) out.push_back(s.source + ":" + s.title);
    return out;
  }
  TempDir dir_{"songs-store"};
};

TEST(SongMatchQuery, QuotesEveryWordAndPrefixesTheLast) {
  const std::pair<const char*, const char*> cases[] = {
      {"Amazing grace!", "\"Amazing\" \"grace\"*"},
      {"\" OR NEAR(*", "\"OR\" \"NEAR\"*"},
      {"it's", "\"it\" \"s\"*"},
      {"100%", "\"100\"*"},
      {"", ""},
      {"  *** ", ""},
      {"snake_case ünïcödé 東京", "\"snake_case\" \"ünïcödé\" \"東京\"*"},
      {"col:word -neg ^start", "\"col\" \"word\" \"neg\" \"start\"*"},
  };
  for (const auto& [q, expr] : cases) EXPECT_EQ(build_song_match_query(q), expr) << q;
}

TEST_F(Store, HostileQueriesNeverFail) {
  auto db = open({{"Holy, Holy, Holy", "Reginald Heber", "Holy, holy, holy! Lord God Almighty!"}});
  add(db, "Amazing Grace", "Amazing grace how sweet the sound\nThat saved a wretch like me", "John Newton");
  add(db, "It Is Well", "When peace like a river attendeth my way\nit is well with my soul");
  add(db, "Full Measure", "give 100% of the heart");
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  };
  // The second case looks for the plain words OR and NEAR, and the LIKE stage then looks for the
  // raw text; neither is found, so the answer is empty without being an error.
  const Case cases[] = {
      {"amaz", {"user:Amazing Grace"}},
      {"\" OR NEAR(*", {}},
      {"it's", {"user:It Is Well"}},  // "it" and a word beginning with s: soul
      {"100%", {"user:Full Measure"}},
      {"lord god", {"bundled:Holy, Holy, Holy"}},
      {"HEBER", {"bundled:Holy, Holy, Holy"}},
  };
  for (const auto& c : cases) {
    auto r = search_songs(db, c.query);
    ASSERT_TRUE(r.has_value()) << c.query << ": " << r.error().message;
    EXPECT_EQ(titles(*r), c.expected) << c.query;
  }
  // No word at all: the first 40 in scan order, user songs first.
  auto all = search_songs(db, "").value();
  EXPECT_EQ(titles(all), (std::vector<std::string>{"user:Amazing Grace", "user:It Is Well", "user:Full Measure",
                                                   "bundled:Holy, Holy, Holy"}));
}

TEST_F(Store, UserHitsComeFirstAndFortyAtMost) {
  // The shipped song says "grace" far more often (a better bm25), yet comes last.
  auto db = open({{"Grace Grace Grace", "", "grace grace grace grace grace"}});
  for (int i = 0; i < 3; ++i) add(db, "Song " + std::to_string(i), "a long verse that mentions grace once among many words");
  auto few = search_songs(db, "grace").value();
  ASSERT_EQ(few.size(), 4u);
  EXPECT_EQ(few.back().source, SOURCE_BUNDLED);
  // 42 more songs make 45 user hits. The query takes 40 of them, and the cut to 40 leaves no room
  // for the shipped one.
  for (int i = 3; i < 45; ++i) add(db, "Song " + std::to_string(i), "grace " + std::to_string(i));
  auto many = search_songs(db, "grace").value();
  ASSERT_EQ(many.size(), 40u);
  for (const auto& s : many) EXPECT_EQ(s.source, SOURCE_USER);
  // No word begins with e, so full text finds nothing. LIKE then takes 40 user songs and the
  // shipped one, 41 in all, and one is cut.
  EXPECT_EQ(search_songs(db, "e").value().size(), 40u);  // the LIKE stage is cut as well
}

TEST_F(Store, ShippedFileWithoutIndexIsFoundByTheFallback) {
  auto db = open({{"Abide with Me", "Henry F. Lyte", "Abide with me; fast falls the eventide"}}, false);
  add(db, "Morning Has Broken", "Morning has broken like the first morning");
  // The shipped statement cannot be prepared, but the file itself can be read, so it is skipped
  // and kept open.
  EXPECT_EQ(titles(search_songs(db, "morning").value()), std::vector<std::string>{"user:Morning Has Broken"});
  // No user song has this word, so the LIKE stage runs and finds it in the shipped file, which
  // needs no index for that.
  EXPECT_EQ(titles(search_songs(db, "eventide").value()), std::vector<std::string>{"bundled:Abide with Me"});
}

// A damaged songs.db from the program's folder hides nothing of the user's:
// list, search and the keys answer the user's songs, and the damage is
// logged once.
TEST_F(Store, ADamagedShippedFileLeavesTheUsersSongs) {
  const auto path = dir_.path() / "res" / "data" / "songs.db";
  std::filesystem::create_directories(path.parent_path());
  // 8192 bytes of x hold no SQLite header. Opening still succeeds, as SQLite first reads the file
  // when a statement needs it, so the damage shows up in the list below.
  std::ofstream(path, std::ios::binary) << std::string(8192, 'x');
  auto db = user_db::open_songs_db(path, dir_.path() / "user-songs.db").value();
  add(db, "Morning Has Broken", "Morning has broken like the first morning");
  const std::string said =
      "The songs that come with Vantora could not be read (data/songs.db: file is not a database); your own songs "
      "are listed and searched without them. Reinstalling Vantora restores them.";
  // Taken after opening and adding, so the one line expected at the end comes from the reads.
  const size_t before = diag_count("songs", said);
  auto listed = list_songs(db, DEFAULT_LIST_LIMIT);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(titles(*listed), std::vector<std::string>{"user:Morning Has Broken"});
  for (const char* q : {"morning", "broken like", "%"}) {
    auto found = search_songs(db, q, 40);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(titles(*found), std::vector<std::string>{"user:Morning Has Broken"}) << q;
  }
  EXPECT_EQ(song_title_author_keys(db).value().size(), 1u);
  EXPECT_EQ(diag_count("songs", said), before + 1);
}

TEST_F(Store, ListGetAndKeysCoverBothDatabases) {
  // Zion is stored first and gets id 1; the list must still put abide before it, which only holds
  // when case is ignored, since a capital Z sorts before a small a in byte order.
  auto db = open({{"Zion", "B", "z words"}, {"abide", "", "a words"}});
  add(db, "First", "one");
  add(db, "Second", "two", "Writer");
  EXPECT_EQ(titles(list_songs(db, DEFAULT_LIST_LIMIT).value()),
            (std::vector<std::string>{"user:Second", "user:First", "bundled:abide", "bundled:Zion"}));
  EXPECT_TRUE(list_songs(db, 0).value().empty());
  EXPECT_EQ(list_songs(db, 1).value().size(), 2u);  // the limit holds per database

  // Any text but "user" selects the shipped database, so this spelling works too.
  auto shipped = get_song(db, "Bundled", 1).value();
  ASSERT_TRUE(shipped.has_value());
  EXPECT_EQ(shipped->title, "Zion");
  EXPECT_TRUE(shipped->is_public_domain);
  EXPECT_FALSE(shipped->source_url.has_value());
  EXPECT_FALSE(get_song(db, "user", 999).value().has_value());

  auto keys = song_title_author_keys(db).value();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], (TitleAuthor{"First", std::nullopt}));
  EXPECT_EQ(keys[1], (TitleAuthor{"Second", "Writer"}));
}

TEST_F(Store, SavingKeepsWhatTheEditorDoesNotSend) {
  auto db = open();
  SongInput in;
  in.title = "Draft";
  in.lyrics = "words";
  in.source_url = "https://songs.example/draft";
  Song first = upsert_song(db, in).value();
  EXPECT_EQ(first.source_url, in.source_url);
  // Set by SQL because upsert_song inserts 0 and never updates this column. A 1 here makes it
  // visible if an edit overwrote it.
  db.user.execute("UPDATE songs SET is_public_domain = 1 WHERE id = ?1", {first.id}).value();
  auto created = db.user.query_value<std::string>("SELECT created_at FROM songs").value();

  SongInput edit;
  // The edit carries no source_url, so the second UPDATE in upsert_song is skipped and the stored
  // address stays.
  edit.id = first.id;
  edit.title = "Final";
  edit.lyrics = "new words";
  Song saved = upsert_song(db, edit).value();
  EXPECT_EQ(saved.title, "Final");
  EXPECT_EQ(saved.source_url, in.source_url);  // kept
  EXPECT_TRUE(saved.is_public_domain);
  EXPECT_EQ(db.user.query_value<std::string>("SELECT created_at FROM songs").value(), created);
  EXPECT_EQ(db.user.query_value<std::string>("SELECT source FROM songs").value(), "user");

  SongInput missing;
  // The UPDATE matches no row and does not fail; the error comes from reading the song back. The
  // count of 1 shows that no song was inserted instead.
  missing.id = 12345;
  missing.title = "Ghost";
  missing.lyrics = "none";
  auto r = upsert_song(db, missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "song not found after update");
  EXPECT_EQ(db.user.query_value<int64_t>("SELECT count(*) FROM songs").value(), 1);
}

TEST_F(Store, AShippedSongsIdNeverTouchesTheUserSongThatSharesIt) {
  auto db = open({{"Shipped", "", "shipped words"}});
  Song mine = add(db, "Mine", "my words");
  ASSERT_EQ(mine.id, 1);  // both databases have a song 1

  SongInput copy;
  copy.id = 1;
  // With this source the id 1 is dropped, so the save becomes an insert and gets a new id; without
  // it the UPDATE would overwrite Mine.
  copy.source = SOURCE_BUNDLED;
  copy.title = "Shipped (edited)";
  copy.lyrics = "shipped words, changed";
  Song saved = upsert_song(db, copy).value();
  EXPECT_NE(saved.id, mine.id);
  EXPECT_EQ(saved.source, SOURCE_USER);
  EXPECT_EQ(get_song(db, SOURCE_USER, mine.id).value()->title, "Mine");

  ASSERT_TRUE(delete_song(db, 1, std::string(SOURCE_BUNDLED)).has_value());
  EXPECT_TRUE(get_song(db, SOURCE_USER, 1).value().has_value());
  EXPECT_TRUE(get_song(db, SOURCE_BUNDLED, 1).value().has_value());
  ASSERT_TRUE(delete_song(db, 1).has_value());
  EXPECT_FALSE(get_song(db, SOURCE_USER, 1).value().has_value());
  EXPECT_TRUE(delete_song(db, 777).has_value());
}

TEST_F(Store, ImportIsAllOrNothing) {
  auto db = open();
  std::vector<SongImportInput> items(3);
  for (int i = 0; i < 3; ++i) {
    items[i].title = "Imported " + std::to_string(i);
    items[i].lyrics = "lyrics " + std::to_string(i);
    items[i].is_public_domain = i == 0;
    items[i].source_url = "https://songs.example/" + std::to_string(i);
  }
  EXPECT_EQ(insert_songs(db, items).value(), 3);
  EXPECT_EQ(db.user.query_value<int64_t>("SELECT sum(is_public_domain) FROM songs").value(), 1);
  EXPECT_EQ(db.user.query_value<int64_t>("SELECT count(*) FROM songs WHERE year IS NULL AND source_url LIKE 'https:%'")
                .value(),
            3);

  // The third insert of the next batch fails: none of the batch stays, and
  // the index still matches the table.
  db.user.execute_batch(
             "CREATE TEMP TRIGGER fail_third BEFORE INSERT ON main.songs WHEN new.title = 'Broken'"
             " BEGIN SELECT RAISE(ABORT, 'disk full'); END")
      .value();
  // The first two items of the batch insert without error before the trigger stops the third, so a
  // count still at 3 proves that they were rolled back.
  items[2].title = "Broken";
  auto r = insert_songs(db, items);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Database);
  EXPECT_NE(r.error().message.find("disk full"), std::string::npos);
  EXPECT_EQ(db.user.query_value<int64_t>("SELECT count(*) FROM songs").value(), 3);
  EXPECT_EQ(search_songs(db, "Imported").value().size(), 3u);
  // Autocommit is back on, so the failed batch left no transaction open for later writes to fall
  // into.
  EXPECT_TRUE(db.user.is_autocommit());
}

// A search is a title or a line: a query past the bound is refused at once
// in words (a pasted page used to hold the store for minutes), one at the
// bound is searched.
TEST_F(Store, LongQueriesAreRefusedInWordsAndTheBoundIsSearched) {
  auto db = open();
  add(db, "Amazing Grace", "Amazing grace how sweet the sound");
  std::string many_words;
  for (int i = 0; i < 50'000; ++i) many_words += "a ";
  const std::string megabyte(1u << 20, 'x');
  // One holds 100,000 characters of one-letter words and blanks, the other a single word of
  // 1,048,576. Both are ASCII, so the byte size below is also the character count in the message.
  const std::string* queries[] = {&many_words, &megabyte};
  for (const std::string* q : queries) {
    auto r = search_songs(db, *q);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message, "A song search can be at most 1000 characters long (this one has " +
                                     std::to_string(q->size()) + "); search for the title or one line.");
  }
  // Characters, not bytes: 1000 accented letters are within the bound.
  std::string accented;
  // 497 pairs and amaz make 998 characters in 1495 bytes, since the accented letter takes two. The
  // bytes are over 1000, so the count of characters has to let it through.
  for (int i = 0; i < 497; ++i) accented += "\u00E9 ";
  accented += "amaz";
  ASSERT_GT(accented.size(), SEARCH_MAX_CHARS);
  EXPECT_TRUE(search_songs(db, accented).has_value());
  EXPECT_EQ(titles(search_songs(db, std::string(SEARCH_MAX_CHARS - 5, ' ') + "amaz").value()),
            (std::vector<std::string>{"user:Amazing Grace"}));
}

// Sizes no real song reaches are refused in words, and nothing is written.
TEST_F(Store, SongsBeyondAnyRealSongAreRefusedAndNothingIsWritten) {
  auto db = open();
  SongInput big;
  big.title = "Endless";
  big.lyrics = std::string(20u << 20, 'a');
  auto r = upsert_song(db, big);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "The words of \u201CEndless\u201D come to 20.0 MB; a song can hold at most 512 KB of words. Nothing was "
            "saved.");
  SongInput long_title;
  // 4097 bytes, one over. The message quotes only the first 60 characters of the title, so the
  // test looks for its opening words.
  long_title.title = std::string(SONG_FIELD_MAX_BYTES + 1, 't');
  long_title.lyrics = "la";
  EXPECT_NE(upsert_song(db, long_title).error().message.find("The title of"), std::string::npos);
  std::vector<SongImportInput> items(2);
  items[0].title = "Fine";
  items[0].lyrics = "words";
  items[1].title = "Too long";
  // The good song comes first, yet it must not be saved either: all sizes are checked before the
  // transaction starts.
  items[1].lyrics = std::string(SONG_LYRICS_MAX_BYTES + 1, 'a');
  EXPECT_FALSE(insert_songs(db, items).has_value());
  EXPECT_EQ(db.user.query_value<int64_t>("SELECT count(*) FROM songs").value(), 0);
  items[1].lyrics.pop_back();  // at the limit: taken
  EXPECT_EQ(insert_songs(db, items).value(), 2);
}

}  // namespace
}  // namespace vantora::songs
