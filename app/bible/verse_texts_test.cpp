// The texts kept in memory answer the verse look-ups exactly as the
// queries on the file do: NULL, empty and blank texts, gaps, chapters and
// books with no rows, unknown codes, and a file they cannot stand for.
#include "app/bible/verse_texts.h"

#include <gtest/gtest.h>

#include "app/bible/test_fixture.h"

namespace vantora::bible {
namespace {

using testing::BibleFixture;
using testing::FixtureVerse;
using testing::TempDir;

BibleFixture rows_fixture() {
  BibleFixture f;
  // Out of order, as a file may hold them.
  f.verses = {
      {1, 1, 5, {std::string("And God called the light Day"), std::string("God called the light Day")}},
      {1, 1, 1, {std::string("In the beginning God created the heaven and the earth."), std::string("In the beginning")}},
      {1, 1, 2, {std::nullopt, std::string("The earth was formless")}},
      {1, 1, 3, {std::string(" \t\u00a0\u2003 "), std::string("God said")}},
      {1, 1, 4, {std::string(""), std::nullopt}},
      {1, 1, 7, {std::string("And God made the firmament"), std::string("  ")}},
      {1, 2, 1, {std::string("Thus the heavens and the earth were finished"), std::nullopt}},
      {43, 3, 16, {std::string("For God so loved the world"), std::string("For God so loved the world.")}},
      {43, 3, 17, {std::string(" For God sent not his Son "), std::string("For God didn't send his Son")}},
  };
  return f;
}

std::string shown(const std::optional<BibleVerse>& v) {
  return v ? v->book_name + " " + std::to_string(v->chapter) + ":" + std::to_string(v->verse) + " [" + v->text +
                 "] " + v->translation
           : "none";
}

std::string shown(const Result<std::vector<BibleVerse>>& vs) {
  if (!vs) return "error " + vs.error().message;
  std::string out;
  for (const auto& v : *vs) out += shown(std::optional(v)) + "; ";
  return out;
}

// Every look-up asked of the file, written out.
std::string answers(BibleDb& db) {
  std::string out;
  for (const char* code : {"KJV", "WEB", "NIV", "kjv"})
    for (const char* book : {"Genesis", "genesis", "John", "1 John", "Exodus"})
      for (int64_t chapter : {-1, 0, 1, 2, 3}) {
        for (int64_t verse = -1; verse <= 18; ++verse)
          out += shown(verse_text(db, book, chapter, verse, code)) + "\n";
        for (auto [first, last] : std::initializer_list<std::pair<int64_t, int64_t>>{
                 {1, 7}, {0, 100}, {2, 4}, {5, 5}, {6, 6}, {7, 3}, {16, 17}, {-5, 1}, {17, 99}})
          out += shown(verse_range(db, book, chapter, first, last, code)) + "\n";
      }
  return out;
}

TEST(KeptVerseTexts, AnswerEveryLookUpAsTheQueriesDo) {
  TempDir dir("verse-texts");
  const auto path = dir.path() / "data" / "bible.db";
  testing::write_bible_fixture(path, rows_fixture());
  auto db = open_bible_db(path);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  const std::string queried = answers(*db);
  for (const char* code : {"KJV", "WEB"}) {
    auto rows = all_verses(*db, code);
    ASSERT_TRUE(rows.has_value());
    auto texts = VerseTexts::build(*rows);
    ASSERT_NE(texts, nullptr) << code;
    keep_verse_texts(*db, code, texts);
    EXPECT_EQ(kept_verse_texts(*db, code), texts) << code;
  }
  // An unknown code reads the KJV column: the KJV's texts are its own.
  EXPECT_EQ(kept_verse_texts(*db, "NIV"), kept_verse_texts(*db, "KJV"));
  EXPECT_EQ(answers(*db), queried);
}

TEST(KeptVerseTexts, AreNotMadeForAFileWithTwoRowsOfOneVerse) {
  auto rows = std::vector<NumberedVerse>{{1, 1, 1, std::string("a")}, {1, 1, 2, std::string("b")},
                                         {1, 1, 1, std::string("c")}};
  EXPECT_EQ(VerseTexts::build(rows), nullptr);
  rows.back().verse = 3;
  EXPECT_NE(VerseTexts::build(rows), nullptr);
  // Numbers a chapter's key cannot hold leave the look-ups to the queries.
  EXPECT_EQ(VerseTexts::build({{1, -2, 1, std::string("a")}}), nullptr);
  EXPECT_EQ(VerseTexts::build({{int64_t{1} << 40, 1, 1, std::string("a")}}), nullptr);
}

}  // namespace
}  // namespace vantora::bible
