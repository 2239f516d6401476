/*
 * Runs the import store against a real database file in a temporary folder, and checks the text
 * and code helpers separately without one. The store tests write through
 * insert_imported_translation and read back through the query functions, using either the returned
 * code or the literal code it is expected to be. Each store test gets its own file from the
 * fixture, so codes taken in one test do not affect the numbering in another. Non-ASCII input is
 * spelled as UTF-8 bytes, which keeps the cases independent of the source encoding.
 */
#include "app/bible/imported.h"

#include <gtest/gtest.h>

#include "app/bible/test_fixture.h"

namespace vantora::bible {
namespace {

using testing::TempDir;

ParsedBible bible_named(std::string name, std::optional<std::string> abbreviation, std::vector<ParsedVerse> verses) {
  return ParsedBible{std::move(name), std::move(abbreviation), std::nullopt, std::nullopt, "json", std::move(verses)};
}

class ImportedStore : public ::testing::Test {
 protected:
  void SetUp() override { holder_.emplace(open_imported_bibles_db(dir_.path() / "imported-bibles.db").value()); }
  db::Connection& conn() { return *holder_; }
  // Declared before holder_ because members are destroyed in reverse order: the connection goes
  // first, then the folder its file lies in.
  TempDir dir_{"bible-imported"};
  // Optional because there is no connection until SetUp has opened the file; conn() may be called
  // only after that.
  std::optional<db::Connection> holder_;
};

// The bare prefix passes because nothing has to follow it, while "XIMP_" fails because the prefix
// must stand at the start.
TEST(ImportedCode, Prefix) {
  struct Case {
    const char* code;
    bool imported;
  } cases[] = {{"IMP_", true}, {"IMP_KJV_2", true}, {"imp_KJV", false}, {"IMP", false}, {"XIMP_", false},
               {"", false}};
  for (const Case& c : cases) EXPECT_EQ(is_imported_code(c.code), c.imported) << c.code;
}

// Some literals are split after a hex escape because the escape takes in every hex digit that
// follows, and the letters b and c are hex digits too.
TEST(CollapseWhitespace, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a \t b\r\n c  ", "a b c"},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c", "a b c"},  // no-break and ideographic spaces
      {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},  // the zero-width space is no white space
      {"\t \n", ""},
      {"plain", "plain"},
      {"a\xC2\x85" "b\r\n\r\nc", "a b c"},     // next line, and CR LF runs
      {"a\xEF\xBB\xBF" "b", "a\xEF\xBB\xBF" "b"},  // the byte-order mark is an ordinary character
      {"a\x1F b", "a\x1F b"},                   // so are the controls outside 9..13
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}

TEST(CleanImportedVerses, KeepsUsableVerses) {
  auto kept = clean_imported_verses({{0, 1, 1, "a"}, {67, 1, 1, "a"}, {1, 0, 1, "a"}, {1, 1, -1, "a"},
                                     {1, 1, 1, " \t "}, {66, 1, 1, "x"}, {2, 3, 4, " two  words "}});
  // Input order is kept, book 66 before book 2, so the cleaning filters without sorting; 66 is
  // also the last book number let through.
  EXPECT_EQ(kept, (std::vector<ParsedVerse>{{66, 1, 1, "x"}, {2, 3, 4, "two words"}}));
}

TEST_F(ImportedStore, ExactVerseOrNothing) {
  std::vector<ParsedVerse> verses;
  // Verse 5 is left out to make a gap inside the chapter; verse 8, asked for below, lies past its
  // end.
  for (int64_t v : {1, 2, 3, 4, 6, 7}) verses.push_back({43, 3, v, "verse " + std::to_string(v)});
  auto t = insert_imported_translation(conn(), bible_named("Gap Bible", "GAP", verses), 5, 7).value();
  // The verse asked for, never the next one stored.
  EXPECT_EQ(imported_verse_text(conn(), t.code, 43, 3, 4), "verse 4");
  EXPECT_EQ(imported_verse_text(conn(), t.code, 43, 3, 5), std::nullopt);
  EXPECT_EQ(imported_verse_text(conn(), t.code, 43, 3, 8), std::nullopt);
  EXPECT_EQ(imported_verse_text(conn(), "IMP_OTHER", 43, 3, 1), std::nullopt);
  EXPECT_EQ(imported_verse_numbers(conn(), t.code, 43, 3).value(), (std::vector<int64_t>{1, 2, 3, 4, 6, 7}));
  // Six stored verses share chapter 3, yet the chapter is listed once.
  EXPECT_EQ(imported_chapters(conn(), t.code, 43).value(), (std::vector<int64_t>{3}));
  EXPECT_EQ(imported_chapter_verses(conn(), t.code, 43, 3).value().size(), 6u);
}

TEST_F(ImportedStore, CodesNamesAndStoredRow) {
  struct Case {
    const char* name;
    std::optional<std::string> abbreviation;
    const char* code;
  } cases[] = {
      {"x", "N.I.V. 2011", "IMP_NIV2011"},
      {"x", "New King James Version Plus", "IMP_NEWKINGJAMES"},
      {"x", "--", "IMP_BIBLE"},
      {"\xC3\x89sa\xC3\xAF" "e", std::nullopt, "IMP_SAE"},
      {"Stra\xC3\x9F" "e", "  ", "IMP_STRASSE"},
      {"King James", "KJV", "IMP_KJV"},
      {"King James again", "KJV", "IMP_KJV_2"},
  };
  // All rows go into one store, so their order matters: the second "KJV" finds IMP_KJV taken and
  // gets the suffix _2. Letters and digits are kept upper-cased and the long name is cut to 12
  // characters, NEWKINGJAMES. An unset or blank abbreviation falls back to the name, but "--" does
  // not: it leaves no usable character and gives BIBLE rather than X.
  for (const Case& c : cases) {
    auto t = insert_imported_translation(conn(), bible_named(c.name, c.abbreviation, {{1, 1, 1, "text"}}), 1, 2);
    ASSERT_TRUE(t.has_value()) << t.error().message;
    EXPECT_EQ(t->code, c.code) << c.name;
  }
  auto row = get_imported_translation(conn(), "IMP_KJV_2").value();
  ASSERT_TRUE(row.has_value());
  // The last three numbers are verse count 1, import time 2 and attestation time 1; the insert
  // call takes the two times the other way round.
  EXPECT_EQ(*row, (ImportedTranslation{"IMP_KJV_2", "King James again", "KJV", std::nullopt, std::nullopt, "json", 1,
                                       2, 1}));
  EXPECT_FALSE(get_imported_translation(conn(), "IMP_NONE").value().has_value());

  // The only entry has book 0, so nothing is left to store and the insert is refused.
  auto none = insert_imported_translation(conn(), bible_named("Empty", std::nullopt, {{0, 1, 1, "x"}}), 1, 1);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), AppError::invalid_input("No readable verses were found in this file."));
}

TEST_F(ImportedStore, ListRenameRemove) {
  auto zion = insert_imported_translation(conn(), bible_named("Zion Bible", "ZB", {{1, 1, 1, "z"}}), 1, 1).value();
  auto lower = insert_imported_translation(conn(), bible_named("bible", "LB", {{1, 1, 1, "b"}}), 1, 1).value();
  // Queries the store anew at each call, so every check sees the state after the latest rename or
  // removal.
  auto names = [&] {
    std::vector<std::string> out;
    auto listed = list_imported_translations(conn()).value();
    for (const auto& t : listed) out.push_back(t.full_name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Zion Bible", "bible"}));  // binary order

  // The abbreviation is wrapped in its own optional to say that one is given; a bare std::nullopt,
  // as further down, means it is not to be touched.
  ASSERT_TRUE(rename_imported_translation(conn(), zion.code, " Zed ", std::optional<std::string_view>(" Z ")));
  auto renamed = get_imported_translation(conn(), zion.code).value().value();
  EXPECT_EQ(renamed.full_name, "Zed");
  EXPECT_EQ(renamed.abbreviation, "Z");
  // A blank name is ignored; a blank abbreviation clears the column.
  ASSERT_TRUE(rename_imported_translation(conn(), zion.code, "  ", std::optional<std::string_view>("  ")));
  renamed = get_imported_translation(conn(), zion.code).value().value();
  EXPECT_EQ(renamed.full_name, "Zed");
  EXPECT_EQ(renamed.abbreviation, std::nullopt);
  // Renaming or removing a code that is not stored counts as success, not as an error.
  EXPECT_TRUE(rename_imported_translation(conn(), "IMP_NONE", "x", std::nullopt).has_value());

  ASSERT_TRUE(delete_imported_translation(conn(), lower.code));
  EXPECT_TRUE(delete_imported_translation(conn(), "IMP_NONE").has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"Zed"}));
  EXPECT_EQ(imported_verse_text(conn(), lower.code, 1, 1, 1), std::nullopt);
}

TEST(OpenImportedBiblesDb, UnreadableFileIsAnError) {
  TempDir dir("bible-imported-bad");
  auto path = dir.path() / "imported-bibles.db";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("this is not a database at all, not even close to one........", f);
  std::fclose(f);
  // SQLite does not check the file's content when it merely opens it, so the error appears once
  // the first statement reads the file, which happens inside this call.
  auto conn = open_imported_bibles_db(path);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().kind, ErrorKind::Database);
}

}  // namespace
}  // namespace vantora::bible
