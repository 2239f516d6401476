/*
 * Pins the JSON of the Bible records as exact text and checks which inputs the reader takes or
 * refuses. Writing is compared character by character, so a renamed key, a changed order or a
 * dropped null fails here. Reading goes through records::from_json_text with both object and array
 * forms, and covers missing, null, unknown and wrongly typed values.
 */
#include "app/bible/json/bible_json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantora::bible {
namespace {

// Records are built by position, so these cases also depend on the member order of the structs.
// Adjacent raw literals join into one string with no break between them.
TEST(BibleJson, WrittenRecordsWriteEveryKeyInOrder) {
  EXPECT_EQ(records::to_json(BibleVerse{"John", 3, 16, "For God", "KJV"}),
            R"({"bookName":"John","chapter":3,"verse":16,"text":"For God","translation":"KJV"})");
  EXPECT_EQ(records::to_json(ChapterLoad{{{3, -1, ""}}, true, false}),
            R"({"verses":[{"chapter":3,"verse":-1,"text":""}],"fromCache":true,"fetchFailed":false})");
  EXPECT_EQ(records::to_json(ChapterLoad{}), R"({"verses":[],"fromCache":true,"fetchFailed":false})");
  EXPECT_EQ(records::to_json(TranslationInfo{"IMP_X", "X", std::nullopt, false, true, 9000, true, std::nullopt}),
            R"({"code":"IMP_X","fullName":"X","apiBibleId":null,"isBundled":false,"isCached":true,)"
            R"("sortOrder":9000,"isImported":true,"abbreviation":null})");
  EXPECT_EQ(records::to_json(ImportedTranslation{"IMP_X", "X", "x", std::nullopt, std::nullopt, "json", 2, 5,
                                                 std::nullopt}),
            R"({"code":"IMP_X","fullName":"X","abbreviation":"x","language":null,"copyright":null,)"
            R"("sourceFormat":"json","verseCount":2,"importedAt":5,"attestationAt":null})");
  EXPECT_EQ(records::to_json(VerseTranslationMatch{"KJV", "KJV", "t", false, 0.2}),
            R"({"code":"KJV","label":"KJV","text":"t","isImported":false,"score":0.2})");
  // The same match as before with the score unset: the key stays and its value becomes null.
  EXPECT_EQ(records::to_json(VerseTranslationMatch{"KJV", "KJV", "t", false, std::nullopt}),
            R"({"code":"KJV","label":"KJV","text":"t","isImported":false,"score":null})");
}

// A row with read set must parse to exactly that value; one without must fail, and error then
// holds a part of the expected message.
TEST(BibleJson, CommitOptionsReading) {
  struct Case {
    const char* json;
    std::optional<CommitOptions> read;  // unset: refused
    const char* error;
  } cases[] = {
      {R"({"attestationAccepted":true,"acknowledgedCopyright":false})", CommitOptions{true, false, {}, {}}, ""},
      {R"({"attestationAccepted":true})", std::nullopt, "missing field `acknowledgedCopyright`"},
      {R"({"acknowledgedCopyright":true})", std::nullopt, "missing field `attestationAccepted`"},
      {R"({"attestationAccepted":true,"acknowledgedCopyright":true,"fullName":null})",
       CommitOptions{true, true, {}, {}}, ""},
      {R"([true,false])", CommitOptions{true, false, {}, {}}, ""},
      {R"([true,false,"Name",null])", CommitOptions{true, false, "Name", {}}, ""},
      {R"([true])", std::nullopt, "invalid length 1"},
  };
  for (const Case& c : cases) {
    auto r = records::from_json_text<CommitOptions>(c.json);
    if (c.read) {
      ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().text();
      EXPECT_EQ(*r, *c.read) << c.json;
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      // Searches for a fragment because the full message may say more than the part that matters
      // here.
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
  }
}

TEST(BibleJson, ParsedBibleReading) {
  // One verse is given as an array and one as an object, and both forms may stand in the same
  // list. verseCount is no field of ParsedBible and is passed over.
  auto ok = records::from_json_text<ParsedBible>(
      R"({"fullName":"B","sourceFormat":"json","verseCount":3,"verses":[[1,1,1,"a"],{"book":1,"chapter":1,"verse":2,"text":"b"}]})");
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->verses, (std::vector<ParsedVerse>{{1, 1, 1, "a"}, {1, 1, 2, "b"}}));
  EXPECT_FALSE(ok->abbreviation.has_value());
  // Null is no substitute for a required string or list.
  EXPECT_FALSE(records::from_json_text<ParsedBible>(R"({"fullName":null,"sourceFormat":"x","verses":[]})"));
  EXPECT_FALSE(records::from_json_text<ParsedBible>(R"({"fullName":"B","sourceFormat":"x","verses":null})"));
  // Five values for six fields: verses, the last one, is missing.
  EXPECT_FALSE(records::from_json_text<ParsedBible>(R"(["B",null,null,null,"x"])"));
  // 1.0 is refused for an integer field, although its value is whole.
  EXPECT_FALSE(records::from_json_text<ParsedVerse>(R"({"book":1,"chapter":1.0,"verse":1,"text":"x"})"));
}

}  // namespace
}  // namespace vantora::bible
