/*
 * Pins the combined output of the transcript cleanup rules, run one after another on short heard
 * phrases, and their number.
 */
#include <gtest/gtest.h>

#include "app/scripture/normalize.h"

namespace vantora::scripture {
namespace {

// Each rule reads what the rule before it left, so a case checks the chain and not a rule by
// itself.
std::string clean(std::string_view text) {
  std::string out(text);
  for (const auto& rule : transcript_cleanup_rules()) out = apply_cleanup_rule(rule, out);
  return out;
}

TEST(CleanupRulesTest, EightRulesInOrder) {
  ASSERT_EQ(transcript_cleanup_rules().size(), 8u);
  struct Case {
    const char* heard;
    const char* cleaned;
  };
  // The en dash literal is split before the 5 because a hex escape would take that digit as its
  // own.
  const Case cases[] = {
      {"Moses\xE2\x80\x99s law", "Moses law"},
      {"rock \xE2\x80\x99n roll", "rock 'n roll"},
      {"\xE2\x80\x9CJesus wept\xE2\x80\x9D", "\"Jesus wept\""},
      {"verses 3\xE2\x80\x93" "5 \xE2\x80\x94 and", "verse 3-5 - and"},
      {"Um, John three sixteen", ", John three sixteen"},
      {"Chapters number 3 and 4", "Chapters 3 and 4"},
      {"Verse Number 12", "verse 12"},
      {"likes", "likes"},
      {"like, so", ", so"},  // no word boundary after the comma, so it stays
      {"like,so", "so"},
      {"Verses", "verse"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.heard), c.cleaned) << c.heard;
}

}  // namespace
}  // namespace vantora::scripture
