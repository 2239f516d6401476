#include "app/scripture/warm_up.h"

#include <gtest/gtest.h>

#include <string>

#include "app/scripture/normalize.h"
#include "app/scripture/pattern_engine.h"
#include "app/scripture/pattern_texts.h"

namespace vantora::scripture {
namespace {

TEST(WarmUp, BuildsEverythingOnceAndASecondRunCompilesNothing) {
  warm_up_parser();
  for (const auto* cell : all_pattern_cells()) EXPECT_TRUE(cell->is_built()) << cell->name();
  size_t after_first = compiled_pattern_count();
  warm_up_parser();
  EXPECT_EQ(compiled_pattern_count(), after_first);
}

TEST(AdversarialText, LongHostileInputFinishes) {
  // Shapes that make a backtracking engine work hardest: long runs of list
  // items, book names and numbers with nothing that completes a match.
  std::vector<std::string> texts;
  std::string list = "verse ";
  while (list.size() < 100000) list += "1, 2 and 3 to ";
  texts.push_back(list);
  std::string books;
  while (books.size() < 100000) books += "John John 1 1 of the book of ";
  texts.push_back(books);
  std::string spaces = "Genesis";
  while (spaces.size() < 100000) spaces += " \xC2\xA0\t";
  texts.push_back(spaces + "x");
  for (const auto& t : texts) {
    std::string n = normalize_spoken_numbers(t);
    EXPECT_LE(n.size(), MAX_UTTERANCE_BYTES);
    for (const auto* cell : all_pattern_cells()) {
      size_t count = 0;
      MatchIterator it(cell->get(), t);
      while (it.next() && ++count < 100000) {
      }
    }
  }
}

}  // namespace
}  // namespace vantora::scripture
