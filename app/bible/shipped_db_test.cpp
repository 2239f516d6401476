// Checks the bible.db that the build generates from the SWORD modules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/bible/queries.h"
#include "app/bible/search.h"
#include "app/scripture/book_names.h"

namespace vantora::bible {
namespace {

class ShippedBibleDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto path = bible_db_path(std::filesystem::path(VANTORA_BINARY_DIR));
    ASSERT_TRUE(path.has_value()) << "build the bible_db target first";
    auto db = open_bible_db(*path);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    db_ = new BibleDb(std::move(*db));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static BibleDb* db_;
};
BibleDb* ShippedBibleDb::db_ = nullptr;

TEST_F(ShippedBibleDb, CountsOfTheCanon) {
  auto& db = *db_;
  EXPECT_EQ(db.conn.query_value<int64_t>("SELECT COUNT(*) FROM books").value(), 66);
  EXPECT_EQ(db.conn
                .query_value<int64_t>("SELECT COUNT(*) FROM (SELECT DISTINCT book_number, chapter_number FROM verses)")
                .value(),
            1189);
  EXPECT_EQ(db.conn.query_value<int64_t>("SELECT COUNT(*) FROM verses WHERE kjv_text IS NOT NULL").value(), 31102);
  EXPECT_GT(db.conn.query_value<int64_t>("SELECT COUNT(*) FROM verses WHERE web_text IS NOT NULL").value(), 31000);
}

TEST_F(ShippedBibleDb, EveryParserBookNameResolves) {
  auto names = book_names(*db_).value();
  ASSERT_EQ(names.size(), scripture::BOOK_NAMES.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], scripture::BOOK_NAMES[i]);
    EXPECT_EQ(book_number_by_name(*db_, scripture::BOOK_NAMES[i]), static_cast<int64_t>(i + 1));
    EXPECT_GT(last_chapter_number(*db_, scripture::BOOK_NAMES[i]).value(), 0) << scripture::BOOK_NAMES[i];
  }
}

TEST_F(ShippedBibleDb, RealTexts) {
  EXPECT_EQ(verse_text(*db_, "John", 3, 16, "KJV")->text,
            "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should "
            "not perish, but have everlasting life.");
  EXPECT_EQ(verse_text(*db_, "John", 3, 16, "WEB")->text,
            "For God so loved the world, that he gave his only born Son, that whoever believes in him should not "
            "perish, but have eternal life.");
  EXPECT_EQ(verse_text(*db_, "Genesis", 1, 1, "WEB")->text, "In the beginning, God created the heavens and the earth.");
  EXPECT_EQ(last_verse_number(*db_, "Psalms", 119).value(), 176);
  EXPECT_EQ(last_verse_number(*db_, "3 John", 1).value(), 14);
  auto list = list_translations(*db_).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].code, "KJV");
  EXPECT_EQ(list[1].code, "WEB");
  auto hits = search_text(*db_, "God so loved", "KJV").value();
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].book_name, "John");
  EXPECT_EQ(hits[0].verse, 16);
}

TEST_F(ShippedBibleDb, PassesItsOwnCheck) {
  auto checked = check_bible_db(*db_);
  EXPECT_EQ(checked.verdict, CheckVerdict::Whole) << checked.reason;
  EXPECT_EQ(db_->conn.query_value<int64_t>("SELECT row_count FROM shipped_counts WHERE name = 'verses'").value(), 31102);
}

// The close stops the check wherever it is (the quick check's walk of the
// pages, the full-text index's own check, the row counts): it ends at the
// first stop asked, says nothing against the file, and the next check of the
// same file finds it whole.
TEST_F(ShippedBibleDb, AStoppedCheckEndsAtOnceAndSaysNothingAgainstTheFile) {
  int64_t asked = 0;
  const auto whole = check_bible_db(*db_, [&] { return ++asked < 0; });
  ASSERT_EQ(whole.verdict, CheckVerdict::Whole) << whole.reason;
  // Asked all along, so that a stop is never far off.
  ASSERT_GT(asked, 100) << "the check asks too seldom whether to stop";
  const int64_t polls = asked;
  for (const int64_t stop_at : {int64_t{1}, int64_t{2}, polls / 3, polls - 1}) {
    SCOPED_TRACE("stopped at ask " + std::to_string(stop_at) + " of " + std::to_string(polls));
    asked = 0;
    const auto stopped = check_bible_db(*db_, [&] { return ++asked >= stop_at; });
    EXPECT_EQ(stopped.verdict, CheckVerdict::NotKnown) << stopped.reason;
    EXPECT_TRUE(stopped.reason.empty()) << stopped.reason;
    EXPECT_EQ(asked, stop_at) << "the check went on after it was stopped";
  }
  const auto again = check_bible_db(*db_);
  EXPECT_EQ(again.verdict, CheckVerdict::Whole) << again.reason;
}

// Copies of the shipped file with a few pages overwritten, as a failing disk
// or a broken download leaves them: none may pass for whole.
TEST_F(ShippedBibleDb, DamagedCopiesFailTheCheck) {
  const auto original = *bible_db_path(std::filesystem::path(VANTORA_BINARY_DIR));
  const auto copy = std::filesystem::temp_directory_path() / ("damaged-bible-" + std::to_string(getpid()) + ".db");
  const uint64_t page = 4096;
  const uint64_t pages = std::filesystem::file_size(original) / page;
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 11; ++round) {
    SCOPED_TRACE("copy " + std::to_string(round));
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    {
      std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
      for (int k = 0; k < 3; ++k) {
        // Any page but the first (a broken first page fails the open itself).
        f.seekp(static_cast<std::streamoff>((1 + next() % (pages - 1)) * page));
        std::string junk(page, '\0');
        for (char& c : junk) c = static_cast<char>(next());
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
      }
    }
    auto db = open_bible_db(copy);
    if (!db) continue;  // refused at open: as good
    EXPECT_EQ(check_bible_db(*db).verdict, CheckVerdict::Damaged);
  }
  std::filesystem::remove(copy);
}

}  // namespace
}  // namespace vantora::bible
