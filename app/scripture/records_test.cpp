#include "app/scripture/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/scripture/finder.h"

namespace vantora::scripture {
namespace {

TEST(Records, MinimalVerseResultRoundTrips) {
  const char* text =
      R"({"id":"det_1_5","reference":{"book":"John","chapter":3,"verseStart":16,"confidence":1,"raw":"John 3:16"},)"
      R"("text":"For God so loved","translation":"KJV","timestamp":5})";
  auto v = records::from_json_text<VerseResult>(text);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_FALSE(v->translationLabel);
  EXPECT_FALSE(v->rangeVerses);
  EXPECT_EQ(records::to_json(*v),
            R"({"id":"det_1_5","reference":{"book":"John","chapter":3,"verseStart":16,"confidence":1.0,)"
            R"("raw":"John 3:16"},"text":"For God so loved","translation":"KJV","timestamp":5})");
}

TEST(Records, ReadingFailuresNameTheField) {
  struct Case {
    const char* json;
    const char* message_part;
  } cases[] = {
      {R"({"id":"a","reference":{"book":"John","chapter":3,"verseStart":1,"raw":"x"},"text":"t","translation":"K","timestamp":1})",
       "missing field `confidence`"},
      {R"({"id":"a","reference":{"book":"John","chapter":3,"verseStart":1,"confidence":1,"raw":"x"},"text":"t","translation":"K"})",
       "missing field `timestamp`"},
      {R"({"id":"a","reference":{"book":"John","chapter":3.5,"verseStart":1,"confidence":1,"raw":"x"},"text":"t","translation":"K","timestamp":1})",
       "expected i64"},
      {R"(["a",{"book":"J","chapter":1,"verseStart":1,"confidence":1,"raw":"r"},"t","K"])", "struct VerseResult with 13 elements"},
  };
  for (const auto& c : cases) {
    auto v = records::from_json_text<VerseResult>(c.json);
    ASSERT_FALSE(v.has_value()) << c.json;
    EXPECT_NE(v.error().text().find(c.message_part), std::string::npos) << v.error().text();
  }
}

TEST(Records, ArrayFormAndUnknownKeys) {
  auto v = records::from_json_text<VerseResult>(
      R"(["a",["John",3,16,null,0.9,"John 3:16"],"t","KJV",null,7])");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(v->reference.verseStart, 16);
  auto r = records::from_json_text<ScriptureReference>(
      R"({"book":"John","chapter":3,"verseStart":-1,"verse_end":5,"confidence":0.5,"raw":"r"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->verseEnd);
  EXPECT_EQ(r->verseStart, -1);
}

TEST(Records, WrittenOnlyRecords) {
  FollowPassage p;
  p.label = "John 3:16";
  p.book = "John";
  p.chapter = 3;
  p.verses = {16};
  EXPECT_EQ(records::to_json(p),
            R"({"label":"John 3:16","book":"John","chapter":3,"verses":[16],"index":null,"queue":[],)"
            R"("translation":"","shownBy":null,"following":false})");
  InvalidReference inv{"John 40:1", "John has 21 chapters", std::nullopt};
  EXPECT_EQ(records::to_json(inv), R"({"reference":"John 40:1","reason":"John has 21 chapters"})");
  RelatedReference rel{"John", 3, 16, 1.0, "John 3:16"};
  EXPECT_EQ(records::to_json(rel), R"({"book":"John","chapter":3,"verseStart":16,"confidence":1.0,"raw":"John 3:16"})");
}

TEST(Records, ConfidenceFromTheFinderAlwaysReadsBack) {
  // A confidence written as null could never be sent back by the front end;
  // the finder keeps every confidence finite at the source.
  for (const char* text : {"John 3:16", "Jon 3 16", "the last verse of Jude", "Psalm 23", "relations 3:4"}) {
    for (const auto& r : find_scripture_references(text, ReferenceContext{}, false).references) {
      ASSERT_TRUE(std::isfinite(r.confidence)) << text;
      std::string json = records::to_json(r.reference());
      auto back = records::from_json_text<ScriptureReference>(json);
      ASSERT_TRUE(back.has_value()) << json;
      EXPECT_EQ(*back, r.reference()) << json;
    }
  }
  ScriptureReference nan_ref;
  nan_ref.book = "John";
  nan_ref.confidence = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(records::to_json(nan_ref).find("\"confidence\":null"), std::string::npos);
}

}  // namespace
}  // namespace vantora::scripture
