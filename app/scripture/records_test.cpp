/*
 * Pins the JSON form of the scripture records from both sides: what reading accepts, refuses and
 * defaults, and the exact text that writing gives. The last test builds thousands of VerseResult
 * values from the bits of a counter and holds verse_result_json to the text of records::to_json,
 * and its well-formed verdict to records::is_json. Expected strings are compared whole, so
 * reordering or renaming a field shows up here.
 */
#include "app/scripture/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/records/json_check.h"
#include "app/scripture/finder.h"

namespace vantora::scripture {
namespace {

// The round trip is by value, not by text: confidence is read from 1 but written as 1.0, because
// the field is a double. Optional fields missing from the input stay missing from the output.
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

// Covers a required key missing in the nested record and in the outer one, a fraction where an
// integer belongs, and an array that ends after four slots, before the required timestamp.
TEST(Records, ReadingFailuresNameTheField) {
  struct Case {
    const char* json;
    // Matched as a substring, so the wording around it may change.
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

// The null slots stand for verseEnd and translationLabel. In the object, verse_end is an unknown
// key and is ignored, which leaves verseEnd unset; a verseStart of -1 is taken as it is, since
// reading checks the type and not the range.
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

// Shows both treatments of an unset optional: null for index and shownBy, no key at all for
// suggestion.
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
    // The range-for keeps the temporary result alive for the whole loop, as the range is a member
    // of it.
    for (const auto& r : find_scripture_references(text, ReferenceContext{}, false).references) {
      ASSERT_TRUE(std::isfinite(r.confidence)) << text;
      std::string json = records::to_json(r.reference());
      auto back = records::from_json_text<ScriptureReference>(json);
      ASSERT_TRUE(back.has_value()) << json;
      // Equality covers confidence too, so the number written must read back to the same double.
      EXPECT_EQ(*back, r.reference()) << json;
    }
  }
  ScriptureReference nan_ref;
  nan_ref.book = "John";
  nan_ref.confidence = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(records::to_json(nan_ref).find("\"confidence\":null"), std::string::npos);
}

// The event of a verse written straight is the records writer's text byte
// for byte, over every optional field set or not and texts of every kind,
// and is said well-formed exactly where the text is JSON.
TEST(Records, VerseJsonWrittenStraightIsTheRecordsText) {
  // A field added to either record must be written by verse_result_json too.
  EXPECT_EQ(records::desc_of<VerseResult>().fields().size(), 13u);
  EXPECT_EQ(records::desc_of<ScriptureReference>().fields().size(), 10u);
  const std::string texts[] = {
      "For God so loved the world",
      "",
      "quotes \" and \\ backslash, tab\t, newline\n, nul " + std::string(1, '\0') + ", \x1f end",
      "gr\xC3\xA2" "ce \xE2\x80\x94 \xF0\x9F\x99\x8F and \xE2\x80\x9Cquoted\xE2\x80\x9D",
      // One mark to escape, in a whole word of eight bytes or in the bytes after.
      "sixteen bytes of\"",
      "a text of some length with one mark at its end\\",
      "a mark \\ in a whole word",
      "say \"yes\" to it, in a word",
      "ab\x7f" "cdefg\x1e" "tail of it\x01",
      "a long plain run of words before a bad byte \xC0\x80 here",     // overlong
      "surrogate \xED\xA0\x80 inside",                                  // U+D800
      "past the last code point \xF4\x90\x80\x80",
      "cut short at the end \xE2\x82",
      "\x80 a lone continuation first",
      "twelve bytes\xFF",
  };
  // Includes values whose text is easy to get wrong: negative zero, the smallest subnormal, NaN
  // and infinity.
  const double confidences[] = {0.85, 1.0, 0.0, -0.0, 1e300, 5e-324, std::nan(""), std::numeric_limits<double>::infinity()};
  const size_t n = std::size(texts);
  size_t well_formed_seen = 0, not_seen = 0;
  // Thirteen bits give 8192 records, and each bit switches one or more fields.
  for (uint32_t mask = 0; mask < (1u << 13); ++mask) {
    // A third of the records take texts of every kind, the rest only
    // well-formed ones.
    const size_t pool = mask % 3 == 0 ? n : 9;
    // The first nine texts are the well-formed ones, so a new good text must go among them and the
    // 9 above must grow with it. Stepping by 7 gives neighbouring slots different texts: for mask
    // 1, slot 2 takes (1 + 14) % 9 = 6 and slot 3 takes 22 % 9 = 4.
    auto text = [&](size_t slot) { return texts[(mask + slot * 7) % pool]; };
    auto set = [&](int bit) { return ((mask >> bit) & 1) != 0; };
    VerseResult v;
    v.id = "det_" + std::to_string(mask) + "_1800000000000";
    v.reference.book = set(0) ? "Song of Solomon" : text(1);
    v.reference.chapter = mask % 3 == 0 ? std::numeric_limits<int64_t>::max() : mask % 150;
    v.reference.verseStart = mask % 5 == 0 ? std::numeric_limits<int64_t>::min() : mask % 176;
    if (set(1)) v.reference.verseEnd = mask % 177;
    v.reference.confidence = confidences[mask % std::size(confidences)];
    v.reference.raw = text(2);
    if (set(2)) v.reference.invalidChapter = set(12);
    if (set(3)) v.reference.isFuzzyMatch = !set(11);
    if (set(4)) v.reference.matchedInput = text(3);
    if (set(5)) v.reference.isRelative = set(10);
    v.text = text(4);
    v.translation = set(6) ? "KJV" : text(5);
    if (set(7)) v.translationLabel = text(6);
    // The cast comes before the subtraction, so masks 0 to 3 give negative timestamps (-4000 for
    // 0) instead of wrapping in unsigned arithmetic.
    v.timestamp = static_cast<int64_t>(mask) * 1000 - 4000;
    if (set(8)) {
      v.rangeVerses.emplace();
      // When mask is a multiple of 4 the list is set but empty, which must be written as [].
      for (uint32_t k = 0; k < mask % 4; ++k) v.rangeVerses->push_back({static_cast<int64_t>(k + 1), text(7 + k)});
    }
    if (set(9)) v.secondaryText = text(11);
    if (set(10)) v.secondaryTranslation = text(12);
    if (set(11)) v.secondaryTranslationLabel = text(13);
    if (set(12)) v.secondaryLayout = text(14);
    // The thirteen bits are used up, so this field and missingVerses depend on pairs of bits that
    // other fields use as well.
    if (set(3) && set(6)) v.suggestOnly = set(9);
    if (set(1) && set(8)) v.missingVerses = std::vector<int64_t>(mask % 3, static_cast<int64_t>(mask));
    // Starts as true or false by turns, so a call that left the flag untouched would be caught.
    bool well_formed = !set(0);
    const std::string written = verse_result_json(v, &well_formed);
    ASSERT_EQ(written, records::to_json(v)) << mask;
    ASSERT_EQ(well_formed, records::is_json(written)) << mask << ": " << written;
    ++(well_formed ? well_formed_seen : not_seen);
    EXPECT_EQ(verse_result_json(v), written);
  }
  // Guards the sweep itself: if the texts or the pool changed so that one verdict hardly came up,
  // the comparison above would prove little.
  EXPECT_GT(well_formed_seen, 100u);
  EXPECT_GT(not_seen, 100u);
}

}  // namespace
}  // namespace vantora::scripture
