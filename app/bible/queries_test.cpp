/*
 * Checks the verse queries and open_bible_db against small databases written into temporary
 * directories. open_fixture writes a BibleFixture to disk and opens it with open_bible_db, so the
 * queries run real SQL. The table-driven tests build a new database for each case, and their texts
 * name the column they sit in. The VerseRows tests work on one six-verse chapter, rebuilt for each
 * test, that mixes normal, NULL, blank and padded texts.
 */
#include "app/bible/queries.h"

#include <gtest/gtest.h>

#include "app/bible/test_fixture.h"
#include "app/shell/log.h"

namespace vantora::bible {
namespace {

using testing::BibleFixture;
using testing::FixtureTranslation;
using testing::TempDir;

BibleDb open_fixture(const TempDir& dir, const BibleFixture& f) {
  auto path = dir.path() / "data" / "bible.db";
  testing::write_bible_fixture(path, f);
  auto db = open_bible_db(path);
  // error() is read only when the open gave no value.
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message);
  return std::move(*db);
}

// Genesis 1:1 has a distinct text in each column, so the text read shows
// which column a code was routed to.
BibleFixture columns_fixture(std::vector<std::string> columns, std::vector<FixtureTranslation> rows) {
  BibleFixture f;
  f.columns = std::move(columns);
  f.translations = std::move(rows);
  testing::FixtureVerse v{1, 1, 1, {}};
  // Texts belong to columns by position, so they are added in the order of f.columns.
  for (const auto& c : f.columns) v.texts.push_back("text of " + c);
  f.verses = {v};
  return f;
}

// Three answers for one code need not agree: the column read, the label on the verse and the
// effective code. "kjv" reads kjv_text and labels the verse "kjv", while its effective code is
// "KJV". A column alone is not enough either: with web_text present but no WEB row in the
// translations table, "WEB" reads kjv_text and is labelled "KJV".
TEST(TranslationColumns, CodeToColumnAndLabel) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<FixtureTranslation> rows;
    const char* code;
    const char* column;
    const char* label;       // what the verse is labelled
    const char* effective;   // what search hits are labelled
  } cases[] = {
      {"WEB column", {"kjv_text", "web_text"}, {{"KJV", "K", 1, {}}, {"WEB", "W", 2, {}}}, "WEB", "web_text", "WEB",
       "WEB"},
      // Another translation's text is never shown under the name WEB.
      {"BSB but no WEB", {"kjv_text", "bsb_text"}, {{"KJV", "K", 1, {}}, {"BSB", "B", 2, {}}}, "WEB", "kjv_text",
       "KJV", "KJV"},
      {"BSB itself", {"kjv_text", "bsb_text"}, {{"KJV", "K", 1, {}}, {"BSB", "B", 2, {}}}, "BSB", "bsb_text", "BSB",
       "BSB"},
      {"neither WEB nor BSB", {"kjv_text"}, {{"KJV", "K", 1, {}}}, "WEB", "kjv_text", "KJV", "KJV"},
      {"codes are case-sensitive", {"kjv_text"}, {{"KJV", "K", 1, {}}}, "kjv", "kjv_text", "kjv", "KJV"},
      {"niv lower case with an NIV row", {"kjv_text", "niv_text"}, {{"KJV", "K", 1, {}}, {"NIV", "N", 2, {}}}, "niv",
       "kjv_text", "niv", "KJV"},
      {"unknown code", {"kjv_text", "web_text"}, {{"KJV", "K", 1, {}}, {"WEB", "W", 2, {}}}, "NIV", "kjv_text", "NIV",
       "KJV"},
      {"empty translations table", {"kjv_text", "web_text"}, {}, "KJV", "kjv_text", "KJV", "KJV"},
      {"empty translations table, WEB", {"kjv_text", "web_text"}, {}, "WEB", "kjv_text", "KJV", "KJV"},
      // A column name that needs quoting still reads.
      {"quoted column", {"kjv_text", "o\"k text_text"}, {{"KJV", "K", 1, {}}, {"O\"K TEXT", "Odd", 2, {}}},
       "O\"K TEXT", "o\"k text_text", "O\"K TEXT", "O\"K TEXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("bible-columns");
    // Each case gets its own directory and database, so nothing is left over from the case before.
    BibleDb db = open_fixture(dir, columns_fixture(c.columns, c.rows));
    EXPECT_EQ(translation_column(db, c.code), c.column);
    EXPECT_EQ(effective_translation_code(db, c.code), c.effective);
    auto verse = verse_text(db, "Genesis", 1, 1, c.code);
    // An ASSERT, because the next lines dereference the verse; a failure here ends the whole test,
    // not just this case.
    ASSERT_TRUE(verse.has_value());
    // The text proves which column the SQL read, independently of what translation_column reported
    // above.
    EXPECT_EQ(verse->text, std::string("text of ") + c.column);
    EXPECT_EQ(verse->translation, c.label);
  }
}

// The codes are filtered by the fixed list, not by what the database offers: BSB and NIV have rows
// here and are still left out.
TEST(ListTranslations, OnlyListedCodesAndNoMadeUpWeb) {
  struct Case {
    const char* name;
    std::vector<FixtureTranslation> rows;
    std::vector<std::string> codes;
  } cases[] = {
      {"BSB is not offered as WEB", {{"KJV", "K", 1, {}}, {"BSB", "B", 2, {}}, {"NIV", "N", 3, {}}}, {"KJV"}},
      {"sort order", {{"WEB", "W", 2, {}}, {"KJV", "K", 1, {}}, {"BSB", "B", 3, {}}}, {"KJV", "WEB"}},
      {"lower-case code listed as stored", {{"kjv", "K", 1, {}}, {"ASV", "A", 2, {}}}, {"kjv", "ASV"}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("bible-list");
    // One text column serves all cases, because list_translations reads only the translations
    // table.
    BibleDb db = open_fixture(dir, columns_fixture({"kjv_text"}, c.rows));
    auto list = list_translations(db);
    ASSERT_TRUE(list.has_value()) << list.error().message;
    std::vector<std::string> codes;
    for (const auto& t : *list) codes.push_back(t.code);
    // Comparing vectors checks the order too: WEB is inserted before KJV but has sort order 2, so
    // KJV must come first.
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(ListTranslations, RecordFields) {
  TempDir dir("bible-list-fields");
  BibleDb db = open_fixture(dir, columns_fixture({"kjv_text"}, {{"KJV", "King James Version", 7, "de4e12af7f28f599"}}));
  auto list = list_translations(db).value();
  ASSERT_EQ(list.size(), 1u);
  // The whole record is compared, so a new field in TranslationInfo has to be considered here. The
  // final false and nullopt are is_imported and abbreviation, which the query leaves at their
  // defaults.
  EXPECT_EQ(list[0], (TranslationInfo{"KJV", "King James Version", "de4e12af7f28f599", true, true, 7, false,
                                      std::nullopt}));
}

// Holds John 3 (book 43) with one verse for each kind of text: 1 is normal, 2 NULL, 3 empty, 4 a
// space, 5 a tab and 6 has spaces around a word. The tests rely on these numbers, so changing a
// row changes what several of them expect.
class VerseRows : public ::testing::Test {
 protected:
  void SetUp() override {
    BibleFixture f;
    f.columns = {"kjv_text"};
    f.translations = {{"KJV", "K", 1, {}}};
    f.verses = {{43, 3, 1, {"one"}},  {43, 3, 2, {std::nullopt}}, {43, 3, 3, {""}},
                {43, 3, 4, {" "}},    {43, 3, 5, {"\t"}},         {43, 3, 6, {" six "}}};
    holder_.emplace(open_fixture(dir_, f));
  }
  // Declared before holder_ so that it is destroyed after it: members go in reverse order, and the
  // database is closed before its directory object goes away.
  TempDir dir_{"bible-rows"};
  // An optional because the database can only be opened in SetUp, once the fixture is written;
  // db() may be called only after that.
  std::optional<BibleDb> holder_;
  BibleDb& db() { return *holder_; }
};

TEST_F(VerseRows, BlankAndNullTexts) {
  // verse_text answers none for NULL, "", " " and "\t"; the text is never trimmed.
  for (int64_t v : {2, 3, 4, 5}) EXPECT_FALSE(verse_text(db(), "John", 3, v, "KJV").has_value()) << v;
  EXPECT_EQ(verse_text(db(), "John", 3, 6, "KJV")->text, " six ");
  // Verse 99 has no row at all, which gives the same answer as a row without text.
  EXPECT_FALSE(verse_text(db(), "John", 3, 99, "KJV").has_value());

  // Reduces verses to their numbers, so that one comparison shows which rows were kept and in what
  // order.
  auto numbers = [](const std::vector<BibleVerse>& vs) {
    std::vector<int64_t> out;
    for (const auto& v : vs) out.push_back(v.verse);
    return out;
  };
  // chapter_verses drops only NULL; verse_range drops NULL and blank texts.
  EXPECT_EQ(numbers(chapter_verses(db(), "John", 3, "KJV").value()), (std::vector<int64_t>{1, 3, 4, 5, 6}));
  // Verses 3, 4 and 5 go as blank, the tab included, and 2 goes as NULL.
  EXPECT_EQ(numbers(verse_range(db(), "John", 3, 1, 6, "KJV").value()), (std::vector<int64_t>{1, 6}));
  // SQLite's TRIM strips only spaces, so a lone tab counts as text here.
  EXPECT_EQ(verse_numbers_with_text(db(), "John", 3, "KJV").value(), (std::vector<int64_t>{1, 5, 6}));
  // Counts rows without looking at any text, so the NULL verse 2 is here as well.
  EXPECT_EQ(verse_numbers(db(), "John", 3).value(), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(VerseRows, RangesAndBounds) {
  // A reversed range is an empty result, not an error.
  EXPECT_TRUE(verse_range(db(), "John", 3, 6, 1, "KJV").value().empty());
  // Both ends are inclusive, so a range from 6 to 6 holds one verse.
  EXPECT_EQ(verse_range(db(), "John", 3, 6, 6, "KJV").value().size(), 1u);
  EXPECT_EQ(last_verse_number(db(), "John", 3).value(), 6);
  // Chapter 4 has no rows, so MAX gives NULL and the function turns it into 0.
  EXPECT_EQ(last_verse_number(db(), "John", 4).value(), 0);
  EXPECT_EQ(last_chapter_number(db(), "John").value(), 3);
  // Six verses in the chapter still give its number once.
  EXPECT_EQ(chapter_numbers(db(), "John").value(), (std::vector<int64_t>{3}));
}

TEST_F(VerseRows, BookNamesAreMatchedAfterLowerCasing) {
  for (const char* name : {"JOHN", "John", "john"}) {
    auto verse = verse_text(db(), name, 3, 1, "KJV");
    ASSERT_TRUE(verse.has_value()) << name;
    EXPECT_EQ(verse->book_name, name);  // the caller's spelling, not the stored one
  }
  // A name that merely ends in "John" finds its own book, and a leading space is not trimmed away,
  // so " John" matches nothing.
  EXPECT_EQ(book_number_by_name(db(), "Revelation of John"), 66);
  EXPECT_EQ(book_number_by_name(db(), " John"), std::nullopt);
}

// Each lookup has its own way of saying nothing: an empty list, 0 or no verse. Calling value()
// also checks that the Result is not an error.
TEST_F(VerseRows, UnknownBookIsEmptyNotAnError) {
  const char* book = "Hezekiah";
  EXPECT_EQ(chapter_numbers(db(), book).value(), std::vector<int64_t>{});
  EXPECT_EQ(verse_numbers(db(), book, 3).value(), std::vector<int64_t>{});
  EXPECT_EQ(verse_numbers_with_text(db(), book, 3, "KJV").value(), std::vector<int64_t>{});
  EXPECT_EQ(last_chapter_number(db(), book).value(), 0);
  EXPECT_EQ(last_verse_number(db(), book, 3).value(), 0);
  EXPECT_FALSE(verse_text(db(), book, 3, 1, "KJV").has_value());
  EXPECT_TRUE(chapter_verses(db(), book, 3, "KJV").value().empty());
  EXPECT_TRUE(verse_range(db(), book, 3, 1, 5, "KJV").value().empty());
}

TEST(OpenBibleDb, PathsWithUrlCharactersAndBrokenFiles) {
  TempDir dir("bible open");
  // In a file: address, % starts an escape, ? a query and # a fragment, so such a path opens only
  // if these characters are escaped first.
  auto odd = dir.path() / "a b%20c?d#e" / "bible.db";
  testing::write_bible_fixture(odd, columns_fixture({"kjv_text"}, {{"KJV", "K", 1, {}}}));
  auto db = open_bible_db(odd);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  // Four is the number of books the fixture writer puts in, not a property of the path.
  EXPECT_EQ(book_names(*db).value().size(), 4u);

  // This file is a valid database without the expected tables, so the failure has to be noticed by
  // open_bible_db itself, before any query is made.
  auto no_tables = dir.path() / "empty.db";
  db::Connection::open(no_tables).value().execute_batch("CREATE TABLE x (y);").value();
  auto broken = open_bible_db(no_tables);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, ErrorKind::Database);
  EXPECT_NE(broken.error().message.find("no such table"), std::string::npos) << broken.error().message;

  // Both opens failing leave one line naming both addresses.
  auto missing = open_bible_db(dir.path() / "missing.db");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::Database);
  // Read straight after the failed open, since the checks below look only at the newest line.
  auto lines = recent_diag_lines();
  ASSERT_FALSE(lines.empty());
  const DiagLine& last = lines.back();
  EXPECT_EQ(last.tag, "bible");
  EXPECT_EQ(last.level, "error");
  EXPECT_TRUE(last.msg.starts_with("bible DB open failed (file:")) << last.msg;
  EXPECT_NE(last.msg.find("missing.db?immutable=1: "), std::string::npos) << last.msg;
  EXPECT_NE(last.msg.find(") and (file:"), std::string::npos) << last.msg;
}

}  // namespace
}  // namespace vantora::bible
