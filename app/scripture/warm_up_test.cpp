#include "app/scripture/warm_up.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "app/scripture/context_finder.h"
#include "app/scripture/continuation.h"
#include "app/scripture/navigation.h"
#include "app/scripture/utterance.h"
#include "app/scripture/finder.h"
#include "app/scripture/normalize.h"
#include "app/scripture/scripture_samples.h"
#include "app/scripture/pattern_engine.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/reference_label_test_util.h"

namespace vantora::scripture {
namespace {

TEST(WarmUp, BuildsEverythingOnceAndASecondRunCompilesNothing) {
  warm_up_scripture_parser();
  for (const auto* cell : all_pattern_cells()) EXPECT_TRUE(cell->is_built()) << cell->name();
  size_t after_first = compiled_pattern_count();
  warm_up_parser();
  EXPECT_EQ(compiled_pattern_count(), after_first);
}

// The program's exit waits for the warm-up; asked to stop, it stops before
// the next pattern. Run in a fresh process, where nothing is built yet.
TEST(WarmUp, StopsBeforeTheNextPatternWhenAskedTo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int asked = 0;
        warm_up_scripture_parser([&] { return ++asked <= 2; });
        size_t built = 0;
        for (const auto* cell : all_pattern_cells()) built += cell->is_built() ? 1 : 0;
        std::exit(built <= 2 && asked == 3 ? 0 : 10 + static_cast<int>(built));
      },
      ::testing::ExitedWithCode(0), "");
}

// The walk warms the automata only along the paths a spoken reference
// takes: each of its sentences must read as one, every book named.
TEST(WarmUp, EverySentenceOfTheAutomataWalkNamesAReference) {
  const auto sentences = reference_automata_sentences();
  ASSERT_GT(sentences.size(), 1000u);
  std::set<std::string> books;
  size_t without = 0;
  for (const auto& s : sentences) {
    const auto found = find_scripture_references(s, ReferenceContext{}, false).references;
    if (found.empty() && ++without <= 10) ADD_FAILURE() << "no reference in \"" << s << "\"";
    for (const auto& r : found) books.insert(r.book);
  }
  EXPECT_EQ(without, 0u);
  EXPECT_EQ(books.size(), 66u);
}

// Asked to stop, the walk stops at its next question; the next call goes on
// from there rather than from the start. In a fresh process, where the
// walk has not run.
TEST(WarmUp, TheAutomataWalkStopsWhenAskedAndTheNextCallGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Once every eight patterns, then once every eight sentences.
        const size_t questions = (all_pattern_cells().size() + 7) / 8 + (reference_automata_sentences().size() + 7) / 8;
        int first = 0;
        int second = 0;
        warm_up_reference_automata([&] { return ++first < 3; });
        warm_up_reference_automata([&] { return ++second > 0; });
        int third = 0;
        warm_up_reference_automata([&] { return ++third > 0; });  // done: asks nothing
        std::exit(first == 3 && static_cast<size_t>(second) == questions - 2 && third == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(WarmUp, SampleSentencesReadAsTheyShould) {
  auto found = find_scripture_references(WARM_UP_MAIN_SAMPLE, ReferenceContext{}, true);
  std::vector<std::string> labels;
  for (const auto& r : found.references) labels.push_back(label(r));
  std::vector<std::string> expected = {"John 3:16", "Romans 8:28-30", "Psalms 139:1", "Genesis 1:2",
                                       "1 John 4:1", "Mark 139:1"};
  EXPECT_EQ(labels, expected);

  auto mark = find_scripture_references("Mark 135 to 37", ReferenceContext{}, false).references;
  ASSERT_EQ(mark.size(), 1u);
  EXPECT_TRUE(mark[0].run_together);  // Mark 1:35-37 said as one number
  EXPECT_TRUE(has_run_together_number("Mark 135 to 37"));

  auto daniel = join_split_reference("Let us go to Daniel", "six verse 10", ReferenceContext{"John", 3}, true);
  ASSERT_TRUE(daniel);
  ASSERT_FALSE(daniel->empty());
  EXPECT_EQ(label(daniel->front()), "Daniel 6:10");

  auto last_five = apply_which_verses("Genesis chapter 2.", "The last five verses.", ReferenceContext{});
  ASSERT_TRUE(last_five);
  EXPECT_EQ(label(last_five->front()), "Genesis 2:21-25");

  EXPECT_TRUE(ends_with_number_and("Genesis 1 and"));
  EXPECT_TRUE(starts_with_number("2 is where"));
}

TEST(AdversarialText, LongHostileInputFinishes) {
  // Shapes that make a backtracking engine work hardest: long runs of list
  // items, book names and numbers with nothing that completes a match.
  std::vector<std::string> texts;
  std::string list = "verse ";
  while (list.size() < 100000) list += "1, 2 and 3 to ";
  texts.push_back(list);
  std::string bare = "so ";
  while (bare.size() < 100000) bare += "1, 2 and 3 to ";
  texts.push_back(bare);
  std::string books;
  while (books.size() < 100000) books += "John John 1 1 of the book of ";
  texts.push_back(books);
  std::string spaces = "Genesis";
  while (spaces.size() < 100000) spaces += " \xC2\xA0\t";
  texts.push_back(spaces + "x");
  ReferenceContext john{"John", 3};
  for (const auto& t : texts) {
    EXPECT_LE(normalize_spoken_numbers(t).size(), MAX_UTTERANCE_BYTES);
    auto found = find_scripture_references(t, john, false);
    EXPECT_LE(found.normalized.size(), MAX_UTTERANCE_BYTES);
    static_cast<void>(find_references_with_context(t, PreviousReference{"John", 3}, true));
    static_cast<void>(parse_utterance_references(t, john));
    static_cast<void>(find_navigation_command(t, std::nullopt, john));
    // Every utterance reaches the patterns cut to the cap; the gated
    // patterns are where backtracking could run away.
    std::string_view capped = std::string_view(t).substr(0, MAX_UTTERANCE_BYTES);
    for (const auto* cell : all_pattern_cells()) {
      if (cell->get().is_plain()) continue;
      MatchIterator it(cell->get(), capped);
      while (it.next()) {
      }
    }
  }
}

}  // namespace
}  // namespace vantora::scripture
