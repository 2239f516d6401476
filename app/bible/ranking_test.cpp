/*
 * Checks how texts are split into words and how those words become scores, using small texts whose
 * weights can be worked out by hand.
 */
#include "app/bible/ranking.h"

#include <gtest/gtest.h>

namespace vantora::bible {
namespace {

// Only the text matters to the ranking, so code and label are the same in each match.
VerseTranslationMatch match(const char* text) { return {"C", "C", text, false, std::nullopt}; }

TEST(WordSet, Tokenising) {
  struct Case {
    const char* text;
    std::set<std::string> words;
  } cases[] = {
      {"The LORD's", {"the", "lord's"}},
      {"'Tis", {"tis"}},
      {"well-being", {"well", "being"}},
      {"3:16", {"3", "16"}},
      {"?!...", {}},
      {"LORD\xE2\x80\x99s", {"lord", "s"}},  // the typographic apostrophe splits
      {"God god GOD", {"god"}},
      {"''", {}},
      {"\xC3\x89SA\xC3\x8F" "E", {"\xC3\xA9sa\xC3\xAF" "e"}},
  };
  for (const Case& c : cases) EXPECT_EQ(word_set(c.text), c.words) << c.text;
}

// With three matches, "the" and "god" weigh 0, "in", "beginning" and "created" 1/3, and "made",
// "at" and "first" 2/3. The first text scores (1/3) / 1, the second 0 because it shares only
// "god", and the third (1/3) / (5/3) = 0.2.
TEST(RankVerseTranslations, WorkedExample) {
  std::vector<VerseTranslationMatch> m = {match("in the beginning god created"), match("in the beginning god made"),
                                          match("at the first god created")};
  rank_verse_translations(m, "God created");
  ASSERT_TRUE(m[0].score && m[1].score && m[2].score);
  EXPECT_NEAR(*m[0].score, 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(*m[1].score, 0.0, 1e-12);
  EXPECT_NEAR(*m[2].score, 0.2, 1e-12);
  EXPECT_EQ(m[0].text, "in the beginning god created");  // order kept
}

TEST(RankVerseTranslations, EdgeCases) {
  std::vector<VerseTranslationMatch> one = {match("Jesus wept")};
  rank_verse_translations(one, "jesus");
  // With one match all weights are 0, so the score is one shared word out of two.
  EXPECT_DOUBLE_EQ(one[0].score.value(), 0.5);

  // Words that every match shares weigh nothing; the share of words counts.
  std::vector<VerseTranslationMatch> same = {match("a b"), match("a b")};
  rank_verse_translations(same, "a");
  EXPECT_DOUBLE_EQ(same[0].score.value(), 0.5);

  std::vector<VerseTranslationMatch> punct = {match("Jesus wept"), match("x")};
  // A phrase without words leaves the score unset, which differs from a score of 0.
  rank_verse_translations(punct, "?!");
  EXPECT_FALSE(punct[0].score.has_value());
  EXPECT_FALSE(punct[1].score.has_value());

  // Exact words only: create is not created.
  std::vector<VerseTranslationMatch> exact = {match("God created"), match("God made")};
  rank_verse_translations(exact, "create");
  EXPECT_DOUBLE_EQ(exact[0].score.value(), 0.0);

  std::vector<VerseTranslationMatch> none;
  rank_verse_translations(none, "anything");
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vantora::bible
