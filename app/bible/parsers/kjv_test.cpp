// The whole KJV of the generated bible.db, written out as each kind of Bible
// file, reads back to the same 31,102 verses through every reader.
#include <gtest/gtest.h>

#include <fstream>

#include "app/bible/bible_db.h"
#include "app/bible/json/bible_json.h"
#include "app/bible/parsers/parsers.h"
#include "app/bible/test_fixture.h"
#include "app/records/json.h"

namespace vantora::bible {
namespace {

// Quotes are left alone because the result is used as element content, not inside an attribute.
std::string xml_escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Doubles each apostrophe, SQLite's own escape: God's becomes 'God''s'. Backslashes stay as they
// are.
std::string sql_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The verse list is loaded once for the suite and shared through a static pointer; the temporary
// directory is a plain member, so each test gets its own.
class KjvRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto path = bible_db_path(std::filesystem::path(VANTORA_BINARY_DIR));
    ASSERT_TRUE(path.has_value()) << "build the bible_db target first";
    auto db = open_bible_db(*path);
    ASSERT_TRUE(db.has_value());
    // The sort order is part of what is tested, because the vectors are later compared element by
    // element, and the writing loop relies on the verses of a book and chapter standing together.
    // Rows without KJV text are left out.
    kjv_ = new std::vector<ParsedVerse>(
        *db->conn.query_map("SELECT book_number, chapter_number, verse_number, kjv_text FROM verses"
                            " WHERE kjv_text IS NOT NULL ORDER BY book_number, chapter_number, verse_number",
                            {}, [](const db::Row& r) -> Result<ParsedVerse> {
                              return ParsedVerse{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1)),
                                                 TRY(r.get<int64_t>(2)), TRY(r.get<std::string>(3))};
                            }));
  }
  static void TearDownTestSuite() {
    delete kjv_;
    kjv_ = nullptr;
  }
  static std::vector<ParsedVerse>* kjv_;
  testing::TempDir dir_{"kjv-round-trip"};
};
std::vector<ParsedVerse>* KjvRoundTrip::kjv_ = nullptr;

// One pass over the verses writes the same Bible as XML, JSON, a SQLite module and a SQL dump.
// Each is then read back through parse_bible_file, so the choice by extension and the decoding are
// exercised along with the parsers.
TEST_F(KjvRoundTrip, EveryReaderGivesTheSameBible) {
  const auto& kjv = *kjv_;
  ASSERT_EQ(kjv.size(), 31102u);

  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<XMLBIBLE biblename=\"King James Version\">"
                    "<INFORMATION><title>King James Version</title><identifier>KJV</identifier>"
                    "<language>ENG</language><rights>Public Domain</rights></INFORMATION>\n";
  records::Json books = records::Json::array();
  records::Json verses = records::Json::array();
  auto module_path = dir_.path() / "kjv.bbl";
  auto module = db::Connection::open(module_path);
  ASSERT_TRUE(module.has_value());
  ASSERT_TRUE(module->execute_batch(
      "CREATE TABLE Bible (Book INT, Chapter INT, Verse INT, Scripture TEXT);"
      "CREATE TABLE Details (Title TEXT, Abbreviation TEXT, Language TEXT, Copyright TEXT);"
      "INSERT INTO Details VALUES ('King James Version', 'KJV', 'ENG', 'Public Domain');"));
  std::string dump = "CREATE TABLE Bible (Book INT, Chapter INT, Verse INT, Scripture TEXT);\n"
                     "CREATE TABLE Details (Title TEXT, Abbreviation TEXT, Language TEXT, Copyright TEXT);\n"
                     "INSERT INTO Details VALUES ('King James Version', 'KJV', 'ENG', 'Public Domain');\n";
  // One transaction holds all the inserts; left alone, SQLite would commit each one separately,
  // which is far slower.
  ASSERT_TRUE(module->transaction([&](db::Connection& c) -> Result<void> {
    int64_t book = 0, chapter = 0;
    for (const ParsedVerse& v : kjv) {
      // Book 0 means none is open yet. Setting chapter back to 0 matters when a one-chapter book
      // is followed by another: after Obadiah 1, Jonah 1 has the same chapter number, and without
      // the reset its CHAPTER tag would be missing. It also keeps the next test from closing a
      // chapter twice.
      if (v.book != book) {
        if (book != 0) xml += "</CHAPTER></BIBLEBOOK>\n";
        xml += "<BIBLEBOOK bnumber=\"" + std::to_string(v.book) + "\">";
        book = v.book;
        chapter = 0;
      }
      if (v.chapter != chapter) {
        if (chapter != 0) xml += "</CHAPTER>";
        xml += "<CHAPTER cnumber=\"" + std::to_string(v.chapter) + "\">";
        chapter = v.chapter;
      }
      xml += "<VERS vnumber=\"" + std::to_string(v.verse) + "\">" + xml_escaped(v.text) + "</VERS>";
      verses.push_back({{"book", v.book}, {"chapter", v.chapter}, {"verse", v.verse}, {"text", v.text}});
      TRY(c.execute("INSERT INTO Bible VALUES (?1, ?2, ?3, ?4)", {v.book, v.chapter, v.verse, v.text}));
      dump += "INSERT INTO Bible VALUES (" + std::to_string(v.book) + "," + std::to_string(v.chapter) + "," +
              std::to_string(v.verse) + "," + sql_quoted(v.text) + ");\n";
    }
    return {};
  }));
  // Closed before parse_bible_file opens the same file by its path.
  ASSERT_TRUE(module->close());
  xml += "</CHAPTER></BIBLEBOOK></XMLBIBLE>\n";
  records::Json root = {{"name", "King James Version"}, {"abbreviation", "KJV"}, {"language", "ENG"},
                        {"copyright", "Public Domain"}, {"verses", verses}};

  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // path is returned and read.
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
    return dir_.path() / name;
  };
  // The order has to match formats, and XML and JSON have to come first, because i < 2 below picks
  // the unchanged text.
  const std::filesystem::path files[] = {write("kjv.xml", xml), write("kjv.json", records::write_json(root)),
                                         module_path, write("kjv.sql", dump)};
  const char* formats[] = {"xml", "json", "sqlite", "sql"};
  // Square brackets are markup in SQLite modules ("[1]" marks a note), so
  // the one KJV verse that brackets a word ("[but]", 1 John 2:23) reads
  // without it from a module and a dump.
  std::vector<ParsedVerse> from_modules = kjv;
  size_t bracketed = 0;
  for (ParsedVerse& v : from_modules) {
    std::string cleaned = clean_sqlite_verse_text(v.text);
    if (cleaned != v.text) ++bracketed;
    v.text = std::move(cleaned);
  }
  // The expected text is made with clean_sqlite_verse_text itself, so the comparison below might
  // not show a cleaner that removes too much. Counting the changed verses does: exactly one may
  // differ.
  EXPECT_EQ(bracketed, 1u);
  for (size_t i = 0; i < 4; ++i) {
    auto parsed = parse_bible_file(files[i]);
    ASSERT_TRUE(parsed.has_value()) << files[i] << ": " << parsed.error().message;
    EXPECT_EQ(parsed->source_format, formats[i]);
    EXPECT_EQ(parsed->full_name, "King James Version") << formats[i];
    EXPECT_EQ(parsed->abbreviation, "KJV") << formats[i];
    EXPECT_EQ(parsed->language, "ENG") << formats[i];
    EXPECT_EQ(parsed->copyright, "Public Domain") << formats[i];
    ASSERT_EQ(parsed->verses.size(), 31102u) << formats[i];
    // EXPECT_TRUE on the comparison reports a mismatch without printing the verses.
    EXPECT_TRUE(parsed->verses == (i < 2 ? kjv : from_modules)) << formats[i];
  }
}

// The files refused as unsupported hold a good JSON Bible, which shows that the content is not
// consulted to find the type.
TEST(BibleFiles, TheExtensionChoosesTheReader) {
  testing::TempDir dir("bible-files");
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    return dir.path() / name;
  };
  const std::string json = R"([{"book":1,"chapter":1,"verse":1,"text":"a"}])";
  // The upper-case extension still finds the XML reader, and with no title in the text the name
  // comes from the file, its case kept.
  auto xml = parse_bible_file(write("Psalms.XML", R"(<BIBLEBOOK bnumber="19"><CHAPTER cnumber="1"><VERS vnumber="1">a</VERS></CHAPTER></BIBLEBOOK>)"));
  ASSERT_TRUE(xml.has_value());
  EXPECT_EQ(xml->full_name, "Psalms");
  EXPECT_EQ(xml->source_format, "xml");
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"notes.txt", "Unsupported file type \"txt\". Supported: JSON, Zefania XML, SQLite modules (MySword/e-Sword), and .sql dumps."},
      {"README", "Unsupported file type \"unknown\". Supported: JSON, Zefania XML, SQLite modules (MySword/e-Sword), and .sql dumps."},
      {".json", "Unsupported file type \"unknown\". Supported: JSON, Zefania XML, SQLite modules (MySword/e-Sword), and .sql dumps."},
      {"bible.tar.gz", "Unsupported file type \"gz\". Supported: JSON, Zefania XML, SQLite modules (MySword/e-Sword), and .sql dumps."},
      {"kjv.SQLite3", "This file is not a readable SQLite database."},
      {"module.mybible", "This file is not a readable SQLite database."},
  };
  for (const Case& c : cases) {
    // These two are never written, so they show that a missing file gives the message of an
    // unreadable database.
    if (std::string(c.name) != "kjv.SQLite3" && std::string(c.name) != "module.mybible") write(c.name, json);
    auto r = parse_bible_file(dir.path() / c.name);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
  // Not UTF-8, and nothing says what it is: refused in words, as the user's
  // input rather than a failed read.
  auto bad = parse_bible_file(write("latin1.json", "[\"\xE9\"]"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(bible_file_default_name(".json"), ".json");
  EXPECT_EQ(bible_file_default_name("kjv.SQLite3"), "kjv");
}

}  // namespace
}  // namespace vantora::bible
