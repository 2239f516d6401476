/*
 * Checks the detector with hand-set times and no clock: each test feeds interims and finals to a
 * fresh TranslationDetector and looks at the returned code and the state left behind. A switch at
 * 1000 keeps the quiet period until 6000, which explains most of the times used.
 */
#include "app/scripture/live/translation_detector.h"

#include <gtest/gtest.h>

namespace vantora::scripture {
namespace {

using Code = std::optional<std::string>;

// The final returns nothing because the interim has already switched; it only clears pending.
TEST(TranslationDetectorTest, InterimSwitchConfirmedByFinal) {
  TranslationDetector d;
  EXPECT_EQ(detect_translation_switch_interim(d, "switch to the Darby please", 1000), Code("DARBY"));
  ASSERT_TRUE(d.pending);
  EXPECT_EQ(d.pending->previous, "KJV");
  EXPECT_EQ(detect_translation_switch_final(d, "switch to the Darby please", 1500), std::nullopt);
  EXPECT_EQ(d.current, "DARBY");
  EXPECT_FALSE(d.pending);
}

// Only a shown translation that differs from the previous one comes back in show_translation: KJV
// equals the previous one and is not recorded, while WEB is.
TEST(TranslationDetectorTest, FinalWithoutMentionTakesTheSwitchBack) {
  struct Case {
    std::optional<std::string> shown;
    std::optional<std::string> show;
  };
  const Case cases[] = {{"KJV", std::nullopt}, {"WEB", "WEB"}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    TranslationDetector d;
    d.shown_translation = c.shown;
    ASSERT_EQ(detect_translation_switch_interim(d, "switch to the Darby please", 1000), Code("DARBY"));
    EXPECT_EQ(detect_translation_switch_final(d, "so we read on from here", 1200), Code("KJV"));
    EXPECT_EQ(d.current, "KJV");
    EXPECT_EQ(d.show_translation, c.show);
  }
}

// Trimmed, " ok " has two characters, below the minimum of three.
TEST(TranslationDetectorTest, ShortFinalDropsPendingWithoutSwitchBack) {
  TranslationDetector d;
  ASSERT_TRUE(detect_translation_switch_interim(d, "switch to the Darby please", 1000));
  EXPECT_EQ(detect_translation_switch_final(d, " ok ", 1100), std::nullopt);
  EXPECT_FALSE(d.pending);
  EXPECT_EQ(d.current, "DARBY");
}

// The second interim comes at 7000, after the quiet period, and is searched from the end of the
// Darby mention. Undoing it must give KJV, not the DARBY in between.
TEST(TranslationDetectorTest, TwoInterimSwitchesKeepTheFirstPrevious) {
  TranslationDetector d;
  ASSERT_EQ(detect_translation_switch_interim(d, "switch to the Darby please", 1000), Code("DARBY"));
  ASSERT_EQ(detect_translation_switch_interim(d, "switch to the Darby please, no, read it in the Webster now", 7000),
            Code("WEBSTER"));
  EXPECT_EQ(d.pending->previous, "KJV");
  EXPECT_EQ(detect_translation_switch_final(d, "and so we go on", 7100), Code("KJV"));
}

// The undecided interim at 900 starts no quiet period, so the one at 1000 can switch. The final at
// 1200 still replaces it although quiet lasts until 6000.
TEST(TranslationDetectorTest, FinalReplacesInsideQuietPeriod) {
  TranslationDetector d;
  ASSERT_EQ(detect_translation_switch_interim(d, "switch to the Darby", 900), std::nullopt);  // undecided: name at the end
  ASSERT_EQ(detect_translation_switch_interim(d, "switch to the Darby please", 1000), Code("DARBY"));
  EXPECT_EQ(detect_translation_switch_final(d, "switch to the Darby, no, read it in the Webster", 1200),
            Code("WEBSTER"));
  EXPECT_EQ(d.current, "WEBSTER");
}

TEST(TranslationDetectorTest, QuietPeriodAndSearchStart) {
  TranslationDetector d;
  const std::string text = "switch to the Darby please";
  ASSERT_EQ(detect_translation_switch_interim(d, text, 1000), Code("DARBY"));
  // Within five seconds nothing new starts.
  EXPECT_EQ(detect_translation_switch_interim(d, text + " read it in the Webster now", 5999), std::nullopt);
  // After that the search starts past the pending mention: the Darby words are not found again.
  EXPECT_EQ(detect_translation_switch_interim(d, text + " and more words here", 6000), std::nullopt);
  // The search at 6000 found nothing and so started no new quiet period, which is why 6001 can
  // switch.
  EXPECT_EQ(detect_translation_switch_interim(d, text + " read it in the Webster now", 6001), Code("WEBSTER"));
  // A final without a pending switch does not switch inside the quiet period.
  TranslationDetector f;
  // Covers the exact boundary: 9999 is still quiet, while 10'000 is not.
  f.quiet_until_ms = 10'000;
  EXPECT_EQ(detect_translation_switch_final(f, "read it in the Darby please", 9999), std::nullopt);
  EXPECT_EQ(detect_translation_switch_final(f, "read it in the Darby please", 10'000), Code("DARBY"));
}

// The spoken name fits both the built-in and the imported translation, and the imported code must
// win. A new detector has a quiet limit of 0, so time 100 is late enough.
TEST(TranslationDetectorTest, ImportedNameEqualToBuiltInWins) {
  TranslationDetector d;
  set_imported_translations(d, {{"IMP_KJV", "King James Version (KJV) (1769)", "KJV"}});
  ASSERT_EQ(d.matchers.size(), 1u);
  EXPECT_EQ(d.matchers[0].patterns.size(), 1u);  // no abbreviation pattern for a built-in code
  EXPECT_EQ(detect_translation_switch_final(d, "let's read it in the King James Version", 100), Code("IMP_KJV"));
}

// B, C and D share strength 2 and end 15, so the earlier start 8 beats B's 10. E ends later at 20
// but has strength 1, so it changes nothing. An empty list gives no result.
TEST(TranslationDetectorTest, BestMentionRanking) {
  std::vector<TranslationMention> m = {{"A", 0, 5, 1}, {"B", 10, 15, 2}, {"C", 8, 15, 2}, {"D", 8, 15, 2}};
  EXPECT_EQ(best_translation_mention(m)->code, "D");  // C and D tie completely: the later wins
  m.push_back({"E", 0, 20, 1});
  EXPECT_EQ(best_translation_mention(m)->code, "D");  // strength first
  EXPECT_FALSE(best_translation_mention({}));
}

}  // namespace
}  // namespace vantora::scripture
