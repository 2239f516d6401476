/*
 * Checks the grading through find_translation_mentions and the generated patterns through
 * build_translation_matchers. Most cases are table rows that turn the result into a short text of
 * codes and strengths, so an empty text means that the search decided and found nothing, while
 * "undecided" means that it gave no answer. The other tests look at spans, pattern sources and
 * unusual input directly.
 */
#include "app/scripture/live/translation_mentions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantora::scripture {
namespace {

std::vector<TranslationMatcher> imported(std::vector<ImportedTranslationName> names) {
  return build_translation_matchers(names);
}

// "CODE:strength" of each returned mention, "undecided" when there is no answer.
std::string summary(const std::vector<TranslationMatcher>& matchers, const std::string& text, bool is_final) {
  auto r = find_translation_mentions(matchers, text, is_final);
  if (!r) return "undecided";
  std::string s;
  // Keeps the order in which mentions are returned, so a row with two of them also fixes that
  // order.
  for (const auto& m : *r) s += (s.empty() ? "" : " ") + m.code + ":" + std::to_string(m.strength);
  return s;
}

TEST(TranslationMentionsTest, BuiltInNamesGraded) {
  struct Case {
    const char* text;
    bool is_final;
    const char* expected;
  };
  // The refused rows take different paths. "New" in front drops the King James match altogether,
  // "the Darby said" is refused as a possible person in an interim, and "web" without a suffix
  // word stays ineligible.
  const Case cases[] = {
      {"let's read it in the King James Version", true, "KJV:2"},
      {"the New King James says", true, ""},
      {"give me the Darby please", false, "DARBY:2"},
      {"the Darby said it well", false, ""},
      {"the web is full of it", true, ""},
      {"the World English Bible puts it this way", true, "WEB:1"},
      {"according to the Young's Literal Translation, the word", false, "YLT:2"},
      {"read it in the Darby", false, "undecided"},         // name at the very end
      {"read it in the Darby ...", false, "undecided"},     // only punctuation after it
      {"switch to the American Standard", true, "ASV:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary({}, c.text, c.is_final), c.expected) << c.text;
}

TEST(TranslationMentionsTest, SpansAreByteOffsetsInTheWholeText) {
  // The long dash takes three bytes, so "KJV" starts at byte 28 although it is character 26.
  // Offsets counted in characters would cut out the wrong text.
  std::string text = "so — let's read it in the KJV please";
  auto r = find_translation_mentions({}, text, true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(text.substr((*r)[0].start, (*r)[0].end - (*r)[0].start), "KJV");
  // Searching from after the name finds nothing.
  auto later = find_translation_mentions({}, text, true, (*r)[0].end);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->empty());
}

TEST(TranslationMentionsTest, ImportedNamesAndTheirSpecialRules) {
  // This name gives three patterns: the full name, the abbreviation and the single word
  // "amplified". The rows below use the last two.
  auto amp = imported({{"IMP_AMP", "Amplified Bible", "AMP"}});
  auto message = imported({{"IMP_MSG", "The Message", std::nullopt}});
  auto net = imported({{"IMP_NET", "New English Translation", "NET"}});
  auto ceb = imported({{"IMP_CEB", "Common English Bible", std::nullopt}});
  // The first name is the beginning of the second, so an interim that goes on with "anglicised"
  // has four of the five words and must wait.
  auto esv = imported({{"IMP_ESV", "English Standard Version", "ESV"},
                       {"IMP_ESVA", "English Standard Version Anglicised Edition", std::nullopt}});
  struct Case {
    const std::vector<TranslationMatcher>* matchers;
    const char* text;
    bool is_final;
    const char* expected;
  };
  // "Try the amp" is refused although "try" is a request verb for other names. "In the net it
  // says" passes as an attribution because of the words on both sides, and the Common English
  // Bible row is refused since "Bible says" does not count before the final.
  const Case cases[] = {
      {&amp, "turn up the amp a bit", false, ""},
      {&amp, "read it in the amp please", false, "IMP_AMP:2"},
      {&amp, "try the amp now", false, ""},
      {&amp, "the Amplified says", true, "IMP_AMP:1"},
      {&amp, "according to the Amplified", true, "IMP_AMP:2"},
      {&message, "switch to the message please", true, "IMP_MSG:2"},
      {&message, "the message of this morning", true, ""},
      {&net, "in the net it says", true, "IMP_NET:1"},
      {&ceb, "the Common English Bible says that", false, ""},
      {&esv, "read the english standard version anglicised", false, "undecided"},
      // The name pattern and the strong suffix pattern find the same span: both stay.
      {&esv, "read the english standard version please", false, "IMP_ESV:2 IMP_ESV:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(*c.matchers, c.text, c.is_final), c.expected) << c.text;
}

TEST(TranslationMentionsTest, BuildingMatchers) {
  auto m = build_translation_matchers({
      {"IMP_1", "Darby Bible (1890)", std::nullopt},
      {"IMP_2", "English Standard Version (ESV)", "ESV"},
      {"IMP_3", "The Holy Bible", std::nullopt},
      {"IMP_4", "New American Standard Bible", "NASB"},
      {"IMP_5", "Amplified Bible, Classic Edition", "AMPC"},
  });
  ASSERT_EQ(m.size(), 4u);  // "The Holy Bible" is all generic words: no matcher
  // The year is gone and the space has become \s+, while the letters keep their case because (?i)
  // ignores it.
  EXPECT_EQ(m[0].patterns[0].source(), R"((?i)\bDarby\s+Bible\b)");
  EXPECT_EQ(m[1].patterns[0].source(), R"((?i)\bEnglish\s+Standard\s+Version\b)");
  EXPECT_EQ(m[1].patterns[1].source(), R"((?i)\bESV\b)");
  // Without "Bible" the core has three words, enough for both the strong pattern and the one that
  // needs no suffix word.
  ASSERT_EQ(m[2].suffix_patterns.size(), 2u);
  EXPECT_TRUE(m[2].suffix_patterns[0].second);
  EXPECT_FALSE(m[2].suffix_patterns[1].second);
  EXPECT_EQ(m[2].suffix_patterns[1].first.source(), R"((?i)\bNew\s+American\s+Standard\b)");
  EXPECT_EQ(m[3].patterns.size(), 2u);  // no amplified pattern for the classic edition
}

TEST(TranslationMentionsTest, NamesWithPatternCharactersMatchLiterally) {
  auto m = imported({{"IMP_X", "C++ (Test) [v2]", std::nullopt}});
  ASSERT_EQ(m.size(), 1u);
  auto r = find_translation_mentions(m, "read it in the C++ (Test) [v2] please", true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].code, "IMP_X");
  // If the name were not escaped, its plus signs and brackets would act as pattern operators, and
  // a text like this could match.
  auto none = find_translation_mentions(m, "read it in the CCC Test v2 please", true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(TranslationMentionsTest, ContainedRecordsAreDropped) {
  // "American King James Version" also holds the KJV pattern's "King James Version".
  auto r = find_translation_mentions({}, "read it in the American King James Version please", true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].code, "AKJV");
}

TEST(TranslationMentionsTest, HostileInputNeverFails) {
  // Combines a very long word, bytes that are not valid UTF-8 and hundreds of repeated cue words.
  // Only the presence of an answer is checked, since a final must decide whatever the text holds.
  std::string junk(20000, 'a');
  junk += " the \xFF\xFE bible version ";
  for (int i = 0; i < 200; ++i) junk += "in the ";
  EXPECT_TRUE(find_translation_mentions({}, junk, true).has_value());
  EXPECT_TRUE(find_translation_mentions({}, "", true).has_value());
}

}  // namespace
}  // namespace vantora::scripture
