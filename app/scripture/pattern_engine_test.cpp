/*
 * Pins down how scripture patterns are rewritten for the fast engine, how they search, and how
 * pattern cells compile them on first use. A pattern without look-around or atomic groups is
 * plain, while others are gated: a relaxed form finds candidates and the full pattern decides.
 * Several tests run one set of checks over a plain pattern and a twin with an added look-ahead, so
 * both paths must agree. The last tests need the real piece texts and book names, since they
 * compile the cells themselves.
 */
#include "app/scripture/pattern_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "app/base/panic.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"

namespace vantora::scripture {
namespace {

// Relaxed mode drops boundaries and look-around and turns atomic groups into ordinary ones, so the
// result can match more than the source, never less. The bracket cases matter because a ] placed
// first in a class is literal: in []a\b]x\b only the last \b is a word boundary.
TEST(FastPattern, RewritesWordBoundariesAndLookAround) {
  struct Case {
    const char* pattern;
    bool relaxed;
    const char* expected;
  } cases[] = {
      {"(?i)verse\\s+\\d", false, "(?i)verse\\s+\\d"},
      {"abc", true, "abc"},
      {"\\bword\\b", false, "(?-u:\\b)word(?-u:\\b)"},
      {"\\bword\\b", true, "word"},
      {"[]a\\b]x\\b", false, "[]a\\b]x(?-u:\\b)"},
      {"[^]a]\\b", true, "[^]a]"},
      {"(?<!\\w)a(?!\\s+chapter)b", true, "ab"},
      {"a(?=(x[)]y)z)b", true, "ab"},
      {"a(?!unclosed", true, "a"},
      {"(?>ab)+(?i)(?P<n>c)", true, "(?:ab)+(?i)(?P<n>c)"},
      {"(?>ab)(?!c)", false, "(?>ab)(?!c)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_fast_pattern(c.pattern, c.relaxed), c.expected) << c.pattern << " " << c.relaxed;
}

TEST(FastPattern, ChoosesPlainOrGatedForm) {
  EXPECT_TRUE(ScripturePattern("(?i)\\bverses\\b").is_plain());
  EXPECT_FALSE(ScripturePattern("(?i)\\bnext\\s+verse(?!\\s+chapter)").is_plain());
  EXPECT_FALSE(ScripturePattern("(?>a+)b").is_plain());
}

// The é begins with a non-ASCII byte, so an ASCII boundary lies between it and the s, and the
// match ends there.
TEST(FastPattern, PlainWordBoundaryIsAscii) {
  ScripturePattern p("(?i)\\bverses\\b");
  auto m = p.find("versesé");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->whole(), "verses");
}

// The gate alone would accept the first "next verse"; the look-ahead rejects it, and the search
// must go on to the one at byte 20.
TEST(FastPattern, GatedFormUsesFullPatternsVerdict) {
  ScripturePattern p("(?i)next\\s+verse(?!\\s+chapter)");
  EXPECT_FALSE(p.find("next verse chapter"));
  auto m = p.find("next verse chapter, next verse.");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 20u);
  // Look-behind sees the text before the gate's start.
  ScripturePattern after_colon("(?<=\\d:)\\d+");
  auto all = after_colon.find_all("3:16-18 and 4:2");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].whole(), "16");
  EXPECT_EQ(all[1].whole(), "2");
}

// After the match 1 to 3, an empty match at 3 would touch its end and is skipped, so the next one
// is at 4.
TEST(FastPattern, EmptyMatchesNeverFollowThePreviousMatch) {
  for (const char* pat : {"a*", "a*(?!z)"}) {
    ScripturePattern p(pat);
    std::vector<std::pair<size_t, size_t>> spans;
    for (const auto& c : p.find_all("baab")) spans.emplace_back(c.start(), c.end());
    std::vector<std::pair<size_t, size_t>> expected = {{0, 0}, {1, 3}, {4, 4}};
    EXPECT_EQ(spans, expected) << pat;
  }
}

// The named group also takes number 1, which makes the digits group 2.
TEST(FastPattern, NamedAndNumberedGroups) {
  for (const char* pat : {"(?P<book>[a-z]+) (\\d+)", "(?P<book>[a-z]+) (\\d+)(?!x)"}) {
    ScripturePattern p(pat);
    auto m = p.find("see john 3 now");
    ASSERT_TRUE(m) << pat;
    EXPECT_EQ(m->get("book"), "john");
    EXPECT_EQ(m->get(2), "3");
    EXPECT_FALSE(m->get("missing"));
  }
}

TEST(FastPattern, UnicodeWhiteSpaceAndDigits) {
  ScripturePattern plain("(?i)john\\s+\\d+");
  ScripturePattern gated("(?i)john\\s+\\d+(?!x)");
  for (const auto* p : {&plain, &gated}) {
    // The literal is split because a hex escape would otherwise swallow the 3 as another hex
    // digit.
    EXPECT_TRUE(p->find("John\xC2\xA0" "3"));      // no-break space
    EXPECT_TRUE(p->find("John\xE3\x80\x80" "3"));  // ideographic space
    EXPECT_FALSE(p->find("Johnx3"));
  }
}

TEST(FastPattern, BrokenPatternPanics) {
  try {
    // Dropping the look-behind leaves a lone "(", so the gate itself fails to compile.
    ScripturePattern p("(?<!a+)(");
    FAIL() << "compiled";
  } catch (const base::Panic& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("scripture regex compiles")) << e.what();
    EXPECT_NE(std::string(e.what()).find("gate for "), std::string::npos) << e.what();
  }
  try {
    ScripturePattern p("(?<!a+)b");  // the gate compiles, the look-behind does not
    FAIL() << "compiled";
  } catch (const base::Panic& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("scripture regex compiles: (?<!a+)b: "))
        << e.what();
  }
}

TEST(FastPattern, BacktrackingLimitCountsAsNoMatch) {
  // The gate matches every run of a's; the full pattern can never match and
  // would try every way of splitting the run before saying so.
  ScripturePattern p("(?:a+)+(?<!a)$");
  ASSERT_FALSE(p.is_plain());
  std::string text(40, 'a');
  EXPECT_FALSE(p.find(text));
  EXPECT_FALSE(p.find_at_full_only(text, 0));
}

// A bare $ takes the longest name it can: $1a asks for a group called 1a, which is absent and
// gives nothing, while ${1}a gives "lasta". An unclosed brace or a $ without a name is copied as
// it stands.
TEST(Replacement, ExpandsTemplates) {
  ScripturePattern p("(?i)\\b(first|last|final)\\s+verses\\b");
  auto m = p.find("the last verses");
  ASSERT_TRUE(m);
  struct Case {
    const char* tmpl;
    const char* expected;
  } cases[] = {
      {"$1 versesuncounted", "last versesuncounted"},
      {"$$1", "$1"},
      {"${1}a", "lasta"},
      {"$1a", ""},
      {"$ x", "$ x"},
      {"${1", "${1"},
      {"$9", ""},
      {"end$", "end$"},
  };
  for (const auto& c : cases) {
    std::string out;
    expand_replacement(c.tmpl, *m, out);
    EXPECT_EQ(out, c.expected) << c.tmpl;
  }
}

TEST(Replacement, ReplacesAtBothEndsAndKeepsTheRest) {
  ScripturePattern p("x");
  EXPECT_EQ(replace_all_matches(p, "x middle x", "[$0]"), "[x] middle [x]");
  EXPECT_EQ(replace_all_matches(p, "none here", "y"), "none here");
}

TEST(CharBoundary, StepsOverWholeCharacters) {
  std::string t = "a\xE2\x80\x93" "b";  // a, en dash, b
  EXPECT_EQ(next_char_boundary(t, 0), 1u);
  EXPECT_EQ(next_char_boundary(t, 1), 4u);
  // At the end of the text the result is one past the size, so a loop that steps this way still
  // moves forward.
  EXPECT_EQ(next_char_boundary(t, t.size()), t.size() + 1);
}

TEST(PatternCells, EveryPatternCompiles) {
  for (const PatternCell* cell : all_pattern_cells()) {
    const ScripturePattern& p = cell->get();
    EXPECT_TRUE(cell->is_built()) << cell->name();
    EXPECT_EQ(&p, &cell->get()) << cell->name();
  }
}

TEST(PatternCells, RacingFirstUsersCompileOnce) {
  static const PatternCell cell{"RACE", "(?i)\\bnext\\s+{VERSE_WORD}(?!\\s+chapter)"};
  ASSERT_FALSE(cell.is_built());
  size_t before = compiled_pattern_count();
  std::atomic<int> ready{0};
  std::vector<const ScripturePattern*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      // Threads spin until all eight have arrived, so their first calls to get overlap as closely
      // as possible.
      while (ready.load() < 8) {
      }
      // Each thread writes its own slot of a vector sized beforehand, so no lock is needed; the
      // slots are read after the joins.
      seen[i] = &cell.get();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(compiled_pattern_count(), before + 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace vantora::scripture
