#include "app/scripture/books.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "app/scripture/book_names.h"
#include "app/scripture/pattern_engine.h"

namespace vantora::scripture {
namespace {

TEST(BookTable, InvariantsOfTheCanonicalRows) {
  auto rows = build_book_aliases();
  ASSERT_EQ(rows.size(), 66u);
  size_t comma_forms = 0;
  std::set<int> single;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(rows[i].name, BOOK_NAMES[i]);
    if (rows[i].single_chapter) single.insert(rows[i].number);
    for (const auto& a : rows[i].aliases)
      if (a.find(", ") != std::string::npos) ++comma_forms;
  }
  EXPECT_EQ(comma_forms, 68u);
  EXPECT_EQ(single, (std::set<int>{31, 57, 63, 64, 65}));

  const auto& lookup = book_alias_lookup();
  EXPECT_EQ(lookup.keys.size(), 537u);
  EXPECT_EQ(lookup.all_keys.size(), 556u);
  EXPECT_EQ(lookup.fuzzy_candidates.size(), 437u);
  // No key is shared by two books: every key maps to the book it was listed under.
  for (const auto& [key, value] : lookup.all_keys) EXPECT_EQ(lookup.keys.at(key).number, value.number) << key;
}

TEST(BookTable, AlternationIsLongestFirst) {
  const std::string& alt = book_alias_alternation();
  EXPECT_TRUE(alt.starts_with("the revelation of john|")) << alt.substr(0, 40);
  size_t count = std::count(alt.begin(), alt.end(), '|') + 1;
  EXPECT_EQ(count, 537u);
}

// The patterns read book names through the tree of their shared beginnings;
// it must match exactly what the longest-first list matches, in both
// engines, including where the next character sends the backtracking
// engine back to a shorter name ("1 johnson" is "1 john" only when a word
// may end inside it).
TEST(BookTable, TheTreeOfNamesMatchesWhatTheListMatches) {
  const std::string tree = book_alias_tree();
  const std::string list = book_alias_alternation();
  ASSERT_LT(tree.size(), list.size());
  struct Form {
    const char* prefix;
    const char* suffix;
    bool backtracking;  // look-ahead: the backtracking engine decides
  } forms[] = {
      {"(?i)^(?P<b>", ")\\b", false},
      {"(?i)^(?P<b>", ")(?=\\s|$)", true},
      {"(?i)^(?P<b>", ")(?=[a-z])", true},
  };
  std::vector<std::string> texts;
  for (const auto& [key, value] : book_alias_lookup().keys) {
    texts.push_back(key);
    texts.push_back(key + "s 3");
    texts.push_back(key + " 3:16");
    texts.push_back(std::string(key.substr(0, key.size() - 1)));
    texts.push_back("THE " + key);
  }
  for (const auto& f : forms) {
    const ScripturePattern by_tree(f.prefix + tree + f.suffix);
    const ScripturePattern by_list(f.prefix + list + f.suffix);
    ASSERT_EQ(by_tree.is_plain(), !f.backtracking);
    for (const auto& t : texts) {
      auto a = f.backtracking ? by_tree.find_at_full_only(t, 0) : by_tree.find_at_automaton_groups(t, 0);
      auto b = f.backtracking ? by_list.find_at_full_only(t, 0) : by_list.find_at_automaton_groups(t, 0);
      ASSERT_EQ(a.has_value(), b.has_value()) << f.suffix << " on \"" << t << "\"";
      if (a) EXPECT_EQ(a->text_or_empty("b"), b->text_or_empty("b")) << f.suffix << " on \"" << t << "\"";
      // The program's own path (automaton, then the groups) agrees too.
      auto c = by_tree.find(t);
      ASSERT_EQ(c.has_value(), a.has_value()) << f.suffix << " on \"" << t << "\"";
      if (c) EXPECT_EQ(c->text_or_empty("b"), a->text_or_empty("b")) << f.suffix << " on \"" << t << "\"";
    }
  }
}

TEST(BookLookup, ExactPrefixAndFuzzyMatches) {
  struct Case {
    const char* input;
    bool prefix;
    const char* book;  // nullptr: nothing
    bool fuzzy;
  } cases[] = {
      {"Genesis", false, "Genesis", false},
      {"  GENESIS \t", false, "Genesis", false},
      {"some", false, "Psalms", true},
      {" Some ", false, "Psalms", true},
      {"the psalms", false, "Psalms", false},
      {"a psalm", false, "Psalms", false},
      {"relations", false, "Revelation of John", false},
      {"Revelation", false, "Revelation of John", false},
      {"jood", false, "Jude", false},
      {"jewed", false, "Jude", false},
      {"geniuses", false, "Genesis", false},
      {"generous", false, "Genesis", false},
      {"iiah", false, "Isaiah", false},
      {"1, corinthians", false, "1 Corinthians", false},
      {"first, john", false, "1 John", false},
      {"iii, john", false, "3 John", false},
      {"1,corinthians", false, "1 Corinthians", true},  // close, but not an alias
      {"jo", true, nullptr, false},
      {"joh", true, "John", false},
      {"joh", false, nullptr, false},
      {"gene", true, "Genesis", false},
      {"gene", false, nullptr, false},
      {"songs", true, "Song of Solomon", false},
      {"philip", true, "Philippians", false},
      {"number", true, "Numbers", false},
      {"number", false, "Numbers", true},
      {"jobs", false, "Job", true},
      {"lucas", false, nullptr, false},
      {"marks", false, "Mark", true},
      {"romance", false, "Romans", true},
      {"Romance", false, "Romans", true},  // the nearest name kept from above, with these words
      {"corinthians", false, "1 Corinthians", true},
      {"", true, nullptr, false},
      {"   ", true, nullptr, false},
      {"mar\xff" "k", true, nullptr, false},
  };
  // Twice over: a second asking may be answered from what was kept.
  for (int round = 0; round < 2; ++round)
  for (const auto& c : cases) {
    auto m = lookup_book_alias(c.input, c.prefix);
    if (!c.book) {
      EXPECT_FALSE(m) << c.input << " gave " << m->book;
      continue;
    }
    ASSERT_TRUE(m) << c.input;
    EXPECT_EQ(m->book, c.book) << c.input;
    EXPECT_EQ(m->fuzzy, c.fuzzy) << c.input;
    EXPECT_EQ(m->matched_input, c.input);
  }
}

TEST(ChapterCounts, TellingCountsOfTheKjv) {
  int64_t chapters = 0, verses = 0;
  for (const auto& book : BOOK_CHAPTER_COUNTS) {
    chapters += static_cast<int64_t>(book.size());
    verses += std::accumulate(book.begin(), book.end(), int64_t{0});
  }
  EXPECT_EQ(chapters, 1189);
  EXPECT_EQ(verses, 31102);
  const int64_t expected_chapters[66] = {50, 40, 27, 36, 34, 24, 21, 4,  31, 24, 22, 25, 29, 36,
                                         10, 13, 10, 42, 150, 31, 12, 8, 66, 52, 5,  48, 12, 14,
                                         3,  9,  1,  4,  7,  3,  3,  3,  2,  14, 4,  28, 16, 24,
                                         21, 28, 16, 16, 13, 6,  6,  4,  4,  5,  3,  6,  4,  3,
                                         1,  13, 5,  5,  3,  5,  1,  1,  1,  22};
  for (int b = 1; b <= 66; ++b) EXPECT_EQ(book_chapter_count(b), expected_chapters[b - 1]) << b;
  struct Case {
    int64_t book, chapter;
    std::optional<int64_t> verses;
  } cases[] = {
      {1, 1, 31},  {19, 117, 2}, {19, 119, 176}, {39, 4, 6},       {39, 5, std::nullopt},
      {43, 3, 36}, {45, 8, 39},  {64, 1, 14},    {66, 12, 17},     {65, 1, 25},
      {0, 1, std::nullopt},      {67, 1, std::nullopt},            {43, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chapter_verse_count(c.book, c.chapter), c.verses) << c.book << " " << c.chapter;
}

TEST(BookTokens, CompactFormsOfImportedNames) {
  EXPECT_EQ(book_token_key_count(), 256u);
  struct Case {
    const char* token;
    std::optional<int> number;
  } cases[] = {
      {"1 Sam", 9},          {"1Sam", 9},         {"I Sam", 9},
      {"1-samuel", 9},       {"Song of Songs", 22}, {"Apocalypse", 66},
      {"Revelation of John", std::nullopt},     {"", std::nullopt},
      {" gen ", 1},          {"   ", std::nullopt},  {"gen\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(book_token_number(c.token), c.number) << c.token;
}

}  // namespace
}  // namespace vantora::scripture
