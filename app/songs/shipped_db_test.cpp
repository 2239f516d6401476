/*
 * Opens the built song collection beside a user database in a fresh temporary folder, then checks
 * the rows and the search over them. As the user side starts empty, the songs listed must come
 * from the shipped file.
 */
#include <gtest/gtest.h>

#include "app/shell/text.h"
#include "app/songs/store.h"
#include "app/songs/test_fixture.h"

namespace vantora::songs {
namespace {

// The songs.db the build makes from data/songs/hymns.txt.
TEST(ShippedSongs, TheBuiltCollectionIsSearchableAndFreeToUse) {
  testing::TempDir dir("shipped-songs");
  auto shipped = user_db::shipped_songs_db_path(std::filesystem::path(VANTORA_BINARY_DIR));
  ASSERT_TRUE(shipped.has_value());
  auto db = user_db::open_songs_db(shipped, dir.path() / "user-songs.db").value();
  ASSERT_TRUE(db.shipped.has_value());
  auto all = list_songs(db, 1000).value();
  ASSERT_GE(all.size(), 30u);
  for (const auto& s : all) {
    EXPECT_EQ(s.source, SOURCE_BUNDLED);
    EXPECT_TRUE(s.is_public_domain) << s.title;
    // A missing year fails as well as a late one.
    EXPECT_TRUE(s.year && *s.year < 1900) << s.title;
    EXPECT_EQ(s.lyrics.find("\n\n\n"), std::string::npos) << s.title;
    EXPECT_EQ(s.lyrics, std::string(trim_unicode(s.lyrics))) << s.title;
  }
  // The query stops inside a word, so the last word has to match as a prefix.
  auto hits = search_songs(db, "amazing gra").value();
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().title, "Amazing Grace");
  EXPECT_EQ(hits.front().author, "John Newton");
  // The title lacks this word, so the search must look beyond titles.
  EXPECT_EQ(search_songs(db, "eventide").value().front().title, "Abide with Me");
}

}  // namespace
}  // namespace vantora::songs
