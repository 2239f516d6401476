#include "app/scripture/books.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <numeric>
#include <set>

#include "app/base/ascii.h"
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

// Every word that names a book before a number is answered, and words
// beside them (same first letter and length, or one letter short or long)
// are not: a quick reject that drops one form or lets none through shows.
TEST(SpokenBooks, EveryFormBeforeANumberAndNothingBeside) {
  const std::pair<std::string_view, std::string_view> heard[] = {
      {"collisions", "Colossians"},  {"collision", "Colossians"}, {"colossus", "Colossians"},
      {"he brews", "Hebrews"},       {"he brew", "Hebrews"},      {"philippine", "Philippians"},
      {"philippines", "Philippians"}, {"filipino", "Philippians"}, {"filipinos", "Philippians"},
      {"zacharias", "Zechariah"},    {"malachy", "Malachi"},      {"jonas", "Jonah"},
      {"micha", "Micah"},            {"johns", "John"},           {"lukes", "Luke"},
  };
  for (const auto& [words, book] : heard) EXPECT_EQ(spoken_book_before_number(words), book) << words;

  // Cardinals and short names of the numbered books, unless the alias
  // table has the form already.
  const std::pair<std::string_view, std::string_view> bases[] = {
      {"samuel", "Samuel"}, {"kings", "Kings"}, {"chronicles", "Chronicles"}, {"chronicle", "Chronicles"},
      {"corinthians", "Corinthians"}, {"corinthian", "Corinthians"}, {"thessalonians", "Thessalonians"},
      {"timothy", "Timothy"}, {"peter", "Peter"}, {"pete", "Peter"}, {"john", "John"},
  };
  const std::vector<std::vector<std::string_view>> numbers = {
      {"one", "won", "first", "1st", "1", "i"}, {"two", "second", "2nd", "2", "ii"}, {"three", "third", "3rd", "3", "iii"}};
  size_t answered = 0;
  for (const auto& [word, book] : bases)
    for (size_t n = 0; n < (word == "john" ? 3u : 2u); ++n)
      for (std::string_view p : numbers[n]) {
        const std::string words = std::string(p) + " " + std::string(word);
        if (book_alias_lookup().keys.contains(words)) {
          EXPECT_EQ(spoken_book_before_number(words), std::nullopt) << words;
          continue;
        }
        EXPECT_EQ(spoken_book_before_number(words), std::to_string(n + 1) + " " + std::string(book)) << words;
        ++answered;
      }
  EXPECT_GT(answered, 20u);

  for (std::string_view words :
       {"collisionz", "collisionss", "ollisions", "he brewss", "he brews ", " he brews", "jonah", "jonass", "jona",
        "micah", "lukes2", "zacharia", "three kings", "three peter", "four john", "iv john", "one  john",
        "Collisions", "", "j", "chapter", "verse", "to john", "jo\xC3\xA9s", "\xC3\xA9jonas",
        "one samuel one samuel one samuel"}) {
    EXPECT_EQ(spoken_book_before_number(words), std::nullopt) << words;
  }
}

// Where a book name of the list can stand, against a plain search of every
// key at every place, on each key alone, in any letter case, glued to a
// letter, one letter short or long, amid other keys' pieces: a table that
// is one key short, or a group read at the wrong place, shows here.
size_t book_word_by_every_key(std::string_view text, size_t from) {
  static const auto by_first = [] {
    std::array<std::vector<std::string>, 256> keys;
    for (const auto& [key, value] : book_alias_lookup().keys)
      keys[static_cast<unsigned char>(base::ascii_lower(key.front()))].push_back(key);
    return keys;
  }();
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80; };
  for (size_t i = from; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return from;
    if (i > 0 && alnum(text[i - 1])) continue;
    if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80) continue;
    for (const std::string& key : by_first[static_cast<unsigned char>(base::ascii_lower(text[i]))]) {
      const size_t end = i + key.size();
      if (end > text.size() || !base::equal_ignoring_ascii_case(text.substr(i, key.size()), key)) continue;
      if (alnum(key.back()) && end < text.size() && alnum(text[end])) continue;
      return i;
    }
  }
  return text.size();
}

TEST(BookWords, WhereABookNameCanStand) {
  std::vector<std::string> texts = {"", " ", "the the the", "xjohn 3:16", "john3 16", "7john", "johnx",
                                    "jo\xC3\xA9 john", "j\xC3\xA9", "john \xC3\xA9", "a\xC3\xA9"};
  std::vector<std::string> keys;
  for (const auto& [key, value] : book_alias_lookup().keys) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  ASSERT_GT(keys.size(), 200u);
  for (const std::string& key : keys) {
    std::string upper = key, mixed = key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = upper[i];
    for (const std::string& k : {key, upper, mixed}) {
      for (const std::string& t : {k, "(" + k + ")", "%% " + k + ", 3:16", "x" + k, k + "x", k + "9",
                                   k.substr(0, k.size() - 1), k.substr(1), "q" + k.substr(1), k + k})
        texts.push_back(t);
    }
  }
  // Pieces of keys with separators between, in a fixed order.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  const std::string_view separators[] = {" ", "  ", ", ", "-", "'", ":", "\xC3\xA9", "_", ""};
  for (int n = 0; n < 3000; ++n) {
    std::string t;
    for (uint32_t w = next() % 5 + 1; w > 0; --w) {
      const std::string& key = keys[next() % keys.size()];
      const size_t from = next() % 3 == 0 ? next() % key.size() : 0;
      size_t size = key.size() - from;
      if (next() % 4 == 0) size = next() % size + 1;
      t += key.substr(from, size);
      t += separators[next() % std::size(separators)];
    }
    texts.push_back(std::move(t));
  }
  size_t found = 0, beyond_ascii = 0;
  for (size_t n = 0; n < texts.size(); ++n) {
    const std::string& t = texts[n];
    const size_t at = first_possible_book_word(t);
    ASSERT_EQ(at, book_word_by_every_key(t, 0)) << t;
    // Every place to go on from, for the mixed texts; the next word for the rest.
    const size_t last = n + 3000 >= texts.size() ? t.size() : std::min<size_t>(t.size(), 2);
    for (size_t from = 1; from <= last; ++from)
      ASSERT_EQ(next_possible_book_word(t, from), book_word_by_every_key(t, from)) << t << " from " << from;
    found += at < t.size();
    beyond_ascii += at == 0 && t.find('\xC3') < t.size() && book_word_by_every_key(t.substr(0, t.find('\xC3')), 0) > 0;
  }
  EXPECT_GT(found, 3000u);
  EXPECT_GT(beyond_ascii, 100u);
}

}  // namespace
}  // namespace vantora::scripture
