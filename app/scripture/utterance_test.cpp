#include "app/scripture/utterance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/scripture/context_finder.h"
#include "app/scripture/normalize.h"
#include "app/scripture/reference_label_test_util.h"

namespace vantora::scripture {
namespace {

// What the parser reads in one final as live detection hands it over: the
// fast rewrite first, then the references with their verse lists spread.
std::vector<std::string> read(std::string_view said) {
  const std::string w = rewrite_spoken_references(said);
  auto refs = spread_verse_lists(w, parse_utterance_references(w, {}).references, std::nullopt).references;
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(label(r));
  return out;
}

TEST(UtteranceReferences, SpokenFormsPreachersUse) {
  struct Case {
    const char* said;
    std::vector<std::string> read;
  };
  const Case cases[] = {
      // Spoken colon and verse bind the verse.
      {"mark ten colon forty five", {"Mark 10:45"}},
      {"mark ten verse forty five and", {"Mark 10:45"}},
      // Ranges after digits and words.
      {"acts two forty two through forty seven", {"Acts 2:42-47"}},
      {"Hebrews 11:1 to 3", {"Hebrews 11:1-3"}},
      {"James 2:14 thru 17", {"James 2:14-17"}},
      {"read Romans 8:28 through to verse 30", {"Romans 8:28-30"}},
      // Two verses are a range; a list is several references.
      {"Romans 12 verses three and four", {"Romans 12:3-4"}},
      {"Psalm 34 verses 4, 8 and 18", {"Psalms 34:4", "Psalms 34:8", "Psalms 34:18"}},
      {"John 3:16, 18", {"John 3:16", "John 3:18"}},
      {"rom 8:28-30,35", {"Romans 8:28-30", "Romans 8:35"}},
      {"Ps 23, 24", {"Psalms 23:1", "Psalms 24:1"}},
      {"john ten verses ten eleven and twenty eight", {"John 10:10-11", "John 10:28"}},
      {"romans five verses one two and eight", {"Romans 5:1-2", "Romans 5:8"}},
      // Numbered books said with a cardinal.
      {"one timothy four twelve", {"1 Timothy 4:12"}},
      {"two kings five fourteen", {"2 Kings 5:14"}},
      {"second pete three nine", {"2 Peter 3:9"}},
      {"one john four eight", {"1 John 4:8"}},
      {"john four eight", {"John 4:8"}},
      // Digit by digit, "hundred and", and the short way after "psalm".
      {"psalm one oh three verse two", {"Psalms 103:2"}},
      {"psalm one hundred and thirty nine verse fourteen", {"Psalms 139:14"}},
      {"psalm one nineteen verse one oh five", {"Psalms 119:105"}},
      {"psalm one fifty verse six", {"Psalms 150:6"}},
      {"john one twelve", {"John 1:12"}},
      // Fillers and clauses between book, chapter and verse.
      {"the book of Acts, chapter 2, verse, um, 38", {"Acts 2:38"}},
      {"Luke chapter 19, starting at verse 1", {"Luke 19:1"}},
      {"Our series in Nehemiah goes on, so find chapter 8 with me, verse 10", {"Nehemiah 8:10"}},
      {"John's gospel chapter 14 verse 6", {"John 14:6"}},
      // Psalms by their ordinal.
      {"the fifty first psalm", {"Psalms 51:1"}},
      {"the hundredth psalm", {"Psalms 100:1"}},
      // Mishearings in front of numbers, and only there.
      {"Roman's 5:8", {"Romans 5:8"}},
      {"Collisions 3:23", {"Colossians 3:23"}},
      {"Ecclesiastics 3:1", {"Ecclesiastes 3:1"}},
      {"Habakuk 2:4", {"Habakkuk 2:4"}},
      {"he brews 12:2", {"Hebrews 12:2"}},
      {"he brews coffee for the team", {}},
      // A name, a number and what it counts.
      {"Thanks Luke, 2 more minutes on the slides", {}},
      {"Chase, 3 points ahead", {}},
      {"Mark 5 percent of the offering goes to missions", {}},
      {"Jude, 7 o'clock at the hall", {}},
      {"John, 10 dollars for the lunch", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.said), c.read) << c.said;
}

// While a list is still being said, the parser says so, so that live
// detection holds it instead of putting up its first verse.
TEST(UtteranceReferences, AListBeingSaidEndsTheText) {
  struct Case {
    const char* said;
    bool ends_text;
  };
  const Case cases[] = {
      {"john ten verses ten eleven and", true},
      {"Psalm 34 verses 4, 8 and", true},
      {"John 3:16 says", false},
  };
  for (const auto& c : cases) {
    const std::string w = rewrite_spoken_references(c.said);
    auto spread = spread_verse_lists(w, parse_utterance_references(w, {}).references, std::nullopt);
    auto u = parse_utterance_references(w, {});
    EXPECT_EQ(u.last_ends_text || spread.list_ends_text, c.ends_text) << c.said;
  }
}

}  // namespace
}  // namespace vantora::scripture
