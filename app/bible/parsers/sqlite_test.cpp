/*
 * Builds small SQLite files on the spot and checks what parse_sqlite_bible_file makes of them. The
 * fixture's module() turns SQL text into a database in a temporary directory; the parser then
 * opens it by path, and each test compares verses and metadata, or the error. The cases pin how
 * the verse table is chosen, how loosely typed cells are read and which metadata column wins.
 * Messages are compared word for word, so rewording one in the parser means changing it here too.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/bible/parsers/parsers.h"
#include "app/bible/test_fixture.h"

namespace vantora::bible {
namespace {

using testing::TempDir;

class SqliteModule : public ::testing::Test {
 protected:
  // Any older file of that name is removed first, since CREATE TABLE would fail on tables that
  // already exist. The connection is local to this method, so it is gone before the caller parses
  // the file.
  std::filesystem::path module(const std::string& sql, const std::string& name = "module.sqlite") {
    auto path = dir_.path() / name;
    std::filesystem::remove(path);
    auto conn = db::Connection::open(path);
    EXPECT_TRUE(conn.has_value());
    auto done = conn->execute_batch(sql);
    EXPECT_TRUE(done.has_value()) << done.error().message;
    return path;
  }
  TempDir dir_{"sqlite-module"};
};

TEST_F(SqliteModule, VersesAndDetails) {
  auto path = module(
      "CREATE TABLE Bible (Book INT, Chapter INT, Verse INT, Scripture TEXT);"
      "INSERT INTO Bible VALUES (1, 1, 1, '<b>In</b> the [1] beginning {x}'), (43, 3, 16, 'For God');"
      "CREATE TABLE Details (Title TEXT, Abbreviation TEXT, Language TEXT, Copyright TEXT);"
      "INSERT INTO Details VALUES ('My Bible', 'MB', 'en', 'Public domain');");
  auto r = parse_sqlite_bible_file(path, "module");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->full_name, "My Bible");
  EXPECT_EQ(r->abbreviation, "MB");
  EXPECT_EQ(r->language, "en");
  EXPECT_EQ(r->copyright, "Public domain");
  EXPECT_EQ(r->source_format, "sqlite");
  ASSERT_EQ(r->verses.size(), 2u);
  EXPECT_EQ(r->verses[0], (ParsedVerse{1, 1, 1, "In the beginning"}));
}

TEST_F(SqliteModule, DetailsFallbacks) {
  const std::string verses = "CREATE TABLE verses (b, c, v, t); INSERT INTO verses VALUES (1, 1, 1, 'a');";
  struct Case {
    std::string details;
    std::string full_name;
    std::optional<std::string> abbreviation, copyright;
  } cases[] = {
      {"CREATE TABLE details (Title, Description, Abbreviation); INSERT INTO details VALUES ('  ', 'Desc', NULL);",
       "Desc", "VERSES", {}},
      {"CREATE TABLE details (Title, Description, Abbreviation); INSERT INTO details VALUES ('', '', 'ABC');", "ABC",
       "ABC", {}},
      {"CREATE TABLE Details (Title, Rights, Publisher); INSERT INTO Details VALUES ('T', '', 'Pub');", "T", "VERSES",
       "Pub"},
      {"CREATE TABLE Details (Title, Rights, Copyright, Publisher); INSERT INTO Details VALUES ('T', '', 'C', 'P');",
       "T", "VERSES", "C"},
      {"CREATE TABLE Details (Title, Copyright); INSERT INTO Details VALUES ('T', 2011);", "T", "VERSES", "2011"},
      {"CREATE TABLE Details (Title); ", "VERSES", "VERSES", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto path = module(verses + c.details, "d" + std::to_string(n++) + ".db");
    auto r = parse_sqlite_bible_file(path, "module");
    ASSERT_TRUE(r.has_value()) << c.details;
    EXPECT_EQ(r->full_name, c.full_name) << c.details;
    EXPECT_EQ(r->abbreviation, c.abbreviation) << c.details;
    EXPECT_EQ(r->copyright, c.copyright) << c.details;
  }
}

TEST_F(SqliteModule, ChoosingTheVerseTable) {
  // Two rows beat one, even in a table created later. The t_ prefix and the _vpl suffix are cut to
  // give KJV, while bible_verses_table and t_ yield no abbreviation. A table named details is
  // passed over although it has verse columns; StartVerse is accepted as the verse column.
  struct Case {
    std::string sql;
    std::string verses;  // first verse's text, or the error
    std::optional<std::string> abbreviation;
  } cases[] = {
      {"CREATE TABLE small (b, c, v, t); INSERT INTO small VALUES (1,1,1,'small');"
       "CREATE TABLE t_kjv (b, c, v, t); INSERT INTO t_kjv VALUES (1,1,1,'big'), (1,1,2,'big2');",
       "big", "KJV"},
      {"CREATE TABLE KJV_vpl (b, c, v, t); INSERT INTO KJV_vpl VALUES (1,1,1,'one');"
       "CREATE TABLE other (b, c, v, t); INSERT INTO other VALUES (1,1,1,'two');",
       "one", "KJV"},
      {"CREATE TABLE bible_verses_table (b, c, v, t); INSERT INTO bible_verses_table VALUES (1,1,1,'x');", "x", {}},
      {"CREATE TABLE t_ (b, c, v, t); INSERT INTO t_ VALUES (1,1,1,'x');", "x", {}},
      {"CREATE TABLE details (b, c, v, t); INSERT INTO details VALUES (1,1,1,'x');",
       "No Bible verse table found (expected columns like Book/Chapter/Verse/Text).", {}},
      {"CREATE TABLE x (id, bookNum, c, v, t); INSERT INTO x VALUES (1,1,1,1,'x');",
       "No Bible verse table found (expected columns like Book/Chapter/Verse/Text).", {}},
      {"CREATE TABLE x (Book, Chapter, StartVerse, EndVerse, Text); INSERT INTO x VALUES (1,1,4,5,'x');", "x", "X"},
      {"CREATE TABLE empty (b, c, v, t);", "The verse table had no readable verses.", {}},
      {"", "No Bible verse table found (expected columns like Book/Chapter/Verse/Text).", {}},
      // a virtual table is never opened
      {"CREATE VIRTUAL TABLE vt USING fts5(b, c, v, t); INSERT INTO vt VALUES (1,1,1,'x');",
       "No Bible verse table found (expected columns like Book/Chapter/Verse/Text).", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto path = module(c.sql, "t" + std::to_string(n++) + ".db");
    auto r = parse_sqlite_bible_file(path, "module");
    // One field serves both outcomes: failing where a text is expected, or succeeding where a
    // message is expected, ends in a mismatch.
    if (!r) {
      EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
      EXPECT_EQ(r.error().message, c.verses) << c.sql;
      continue;
    }
    EXPECT_EQ(r->verses.at(0).text, c.verses) << c.sql;
    EXPECT_EQ(r->abbreviation, c.abbreviation) << c.sql;
  }
}

TEST_F(SqliteModule, ValuesOfTheVerseRows) {
  // The columns declare no type, so SQLite stores each value as written: ' 3 ' stays text, 1.0 a
  // real, x'01' a blob. The parser's own conversion is what gets tested.
  auto path = module(
      "CREATE TABLE x (Book, Chapter, Verse, Text);"
      "INSERT INTO x VALUES (1, 1, 1, 'a'), (66, ' 3 ', 1, 'b'), (1.0, '+3', 1, 'c'), ('Gen', 3.0, 1, 'd'),"
      " (0, 1, 1, 'no'), (67, 1, 1, 'no'), (2.5, 1, 1, 'no'), (NULL, 1, 1, 'no'), (x'01', 1, 1, 'no'),"
      " (1, '3a', 1, 'no'), (1, '-', 1, 'no'), (1, '', 1, 'no'), (1, 0, 1, 'no'), (1, -1, 1, 'no'),"
      " (1, 1, 2, 7), (1, 1, 3, 'a&nbsp;&nbsp;b'), (1, 1, 4, '&amp;lt;'), (1, 1, 5, '3 > 2'), (1, 1, 6, 'a < b'),"
      " (1, 1, 7, '<only>'), (1, 1, 8, 2.5);");
  auto r = parse_sqlite_bible_file(path, "m");
  ASSERT_TRUE(r.has_value());
  std::string got;
  for (const ParsedVerse& v : r->verses)
    got += std::to_string(v.book) + "." + std::to_string(v.chapter) + "." + std::to_string(v.verse) + "=" + v.text + ";";
  // Rows keep their insertion order and are not sorted by book. ' 3 ', '+3' and 3.0 all read as
  // chapter 3, while 2.5, '3a' and books 0 and 67 drop their rows. In 'a < b' the open '<'
  // swallows the rest, and verse 7 is absent because only a tag was in it.
  EXPECT_EQ(got, "1.1.1=a;66.3.1=b;1.3.1=c;1.3.1=d;1.1.2=7;1.1.3=a b;1.1.4=<;1.1.5=3 2;1.1.6=a;1.1.8=2.5;");
}

TEST_F(SqliteModule, FilesThatAreNoModule) {
  auto empty = dir_.path() / "empty.sqlite";
  // SQLite takes a file of zero bytes for a valid database without tables, so the expected error
  // is the missing verse table.
  std::ofstream(empty).close();
  EXPECT_EQ(parse_sqlite_bible_file(empty, "e").error().message,
            "No Bible verse table found (expected columns like Book/Chapter/Verse/Text).");
  auto text = dir_.path() / "text.sqlite";
  std::ofstream(text) << "This is only a text file, long enough to be read as a database header at all.";
  EXPECT_EQ(parse_sqlite_bible_file(text, "t").error().kind, ErrorKind::Database);
  // An open that creates absent files would end in the missing-table message instead; this pins
  // that it does not.
  auto missing = parse_sqlite_bible_file(dir_.path() / "missing.sqlite", "m");
  EXPECT_EQ(missing.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(missing.error().message, "This file is not a readable SQLite database.");
}

TEST_F(SqliteModule, ItsSchemaRunsNothingAndTheFileIsUntouched) {
  // A view that would write through a function of the schema: not trusted.
  auto path = module(
      "CREATE TABLE x (b, c, v, t); INSERT INTO x VALUES (1, 1, 1, 'a');"
      "CREATE TABLE log (n); CREATE TRIGGER tr AFTER INSERT ON x BEGIN INSERT INTO log VALUES (1); END;");
  // Taken after module() has returned, so the writes of the set-up do not count as changes.
  const auto before = std::filesystem::last_write_time(path);
  const auto size = std::filesystem::file_size(path);
  auto r = parse_sqlite_bible_file(path, "m");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));
}

}  // namespace
}  // namespace vantora::bible
