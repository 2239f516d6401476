#include "app/scripture/finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "app/base/ascii.h"
#include "app/scripture/books.h"
#include "app/scripture/normalize.h"
#include "app/scripture/pattern_engine.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/reference_label_test_util.h"
#include "app/scripture/scripture_samples.h"

namespace vantora::scripture {
namespace {

std::vector<std::string> labels(const FoundReferences& f) {
  std::vector<std::string> out;
  for (const auto& r : f.references) out.push_back(label(r));
  return out;
}

// Up to `most` of `words` drawn at random, each after nothing, a tab,
// `other` or a space (one chance in `gaps` for each of the first three).
template <size_t N>
std::string random_words(std::mt19937& rng, const char* (&words)[N], unsigned most, unsigned gaps,
                         const char* other) {
  std::string t;
  const unsigned n = 1 + static_cast<unsigned>(rng() % most);
  for (unsigned j = 0; j < n; ++j) {
    const unsigned gap = static_cast<unsigned>(rng() % gaps);
    if (gap == 1) t += '\t';
    else if (gap == 2) t += other;
    else if (gap != 0) t += ' ';
    t += words[rng() % N];
  }
  return t;
}

const ReferenceContext NONE{};
const ReferenceContext JOHN_3{"John", 3};
const ReferenceContext LUKE_2{"Luke", 2};

TEST(Finder, FamiliesAndTheirReadings) {
  struct Case {
    const char* text;
    const ReferenceContext* context;
    std::vector<std::string> expected;
  } cases[] = {
      {"", &NONE, {}},
      {"John 3:16", &NONE, {"John 3:16"}},
      {"John CHAPTER 3, and then VERSE 4", &NONE, {"John 3:4"}},
      {"the LAST three VERSES of Jude", &NONE, {"Jude 1:23-25"}},
      {"la\xC5\xBFt ver\xC5\xBF" "e of Jude", &NONE, {"Jude 1:25"}},
      {"Jude 1 AND 4", &JOHN_3, {"Jude 1:4"}},
      {"John 3.16", &NONE, {"John 3:16"}},
      {"verse 4 of CHAPTER 3", &JOHN_3, {"John 3:4"}},
      {"verses 3, 5 and 7 of John 3", &NONE, {"John 3:3-7"}},
      {"verses 7 and 3 of John 3", &NONE, {"John 3:7"}},
      {"verse 3 of John 3:16", &NONE, {"John 3:16"}},
      {"John 3 16", &NONE, {"John 3:16"}},
      {"John 151 3", &NONE, {"John 151:1"}},
      {"John 3 177", &NONE, {"John 3:1"}},
      {"the last five verses of Jude", &NONE, {"Jude 1:21-25"}},
      {"the last verse of John", &NONE, {}},
      {"the second to the last verse of Jude", &NONE, {}},
      {"Genesis 2 the last 5 verse", &NONE, {"Genesis 2:21-25"}},
      {"Genesis 50, the first 100 verse", &NONE, {"Genesis 50:1-26"}},
      {"Mark 135 to 37", &NONE, {"Mark 135:1-37"}},
      {"Mark 135 to 300", &NONE, {"Mark 135:1"}},
      {"Obadiah 4", &NONE, {"Obadiah 1:4"}},
      {"Romans 8", &NONE, {"Romans 8:1"}},
      {"Psalm 139", &NONE, {"Psalms 139:1"}},
      {"Jude 5", &NONE, {"Jude 1:5"}},
      {"verse 16", &JOHN_3, {"John 3:16"}},
      {"verse 16", &NONE, {}},
      {"chapter 3 verse 16", &NONE, {}},
      {"verse 16 of chapter 4", &JOHN_3, {"John 4:16"}},
      {"Chapter 4. Let's read verse 16.", &JOHN_3, {"John 4:16"}},
      {"John 3:16 and later John verse 18", &NONE, {"John 3:16", "John 3:18"}},
      {"Romans chapter eight verse twenty eight", &NONE, {"Romans 8:28"}},
      {"John, as we read in chapter 3 verse 16", &NONE, {"John 3:16"}},
      {"John 3 and then verse 16", &NONE, {"John 3:16"}},
      {"John three, sixteen", &NONE, {"John 3:16"}},
      {"John 3 and 16", &NONE, {"John 3:16"}},
      {"turn with me to the book of Psalms, chapter one hundred thirty nine", &NONE, {"Psalms 139:1"}},
      {"Eleven. Verse 3.", &LUKE_2, {"Luke 11:3"}},
      {"Two. Verse 3.", &LUKE_2, {"Luke 2:3"}},
      {"Jude 2 verse 3", &NONE, {"Jude 2:3"}},
      // A number between the book and "chapter" leaves which chapter in
      // doubt (the recogniser's "and john eight" for "in Deuteronomy").
      {"and john eight chapter six verse five", &NONE, {}},
      {"John 8, chapter 6 verse 5", &NONE, {}},
      {"turn to John eight", &NONE, {"John 8:1"}},
      // "seek ye first" heard with the book names in mind; an ordinal after
      // a book is a chapter only with the word "chapter" or in the Psalms.
      {"reminds us, Ezekiel 1st, the kingdom of God", &NONE, {}},
      {"The Love Chapter, 1st Corinthians 3rd, Key Verses", &NONE, {}},
      {"turn to Romans 8th chapter", &NONE, {"Romans 8:1"}},
      {"Romans chapter 8th", &NONE, {"Romans 8:1"}},
      {"Psalm 23rd", &NONE, {"Psalms 23:1"}},
      // "verses" heard as "versus", between numbers only.
      {"First Corinthians 13 versus 4 through 7, Charity", &NONE, {"1 Corinthians 13:4-7"}},
      // ... or as "verse in", before a range only.
      {"1st Corinthians 13, verse in 4 through 7, Charity", &NONE, {"1 Corinthians 13:4-7"}},
      {"the verse in 2 Corinthians 5:17 says", &NONE, {"2 Corinthians 5:17"}},
      {"David versus Goliath in 1 Samuel 17", &NONE, {"1 Samuel 17:1"}},
      // A book named again after a reference an earlier family took is
      // still read by the later families.
      {"John 3:16 and Romans 8", &NONE, {"John 3:16", "Romans 8:1"}},
      {"Romans 8:28, then Jude verse 3", &NONE, {"Romans 8:28", "Jude 1:3"}},
      {"John chapter 3 verse 16 and John 1", &NONE, {"John 3:16", "John 1:1"}},
      {"Genesis 1:1 and then Exodus 20 the last verse", &NONE, {"Genesis 1:1", "Exodus 20:26"}},
      {"John 3:16, Johnson 3 and Jude 5", &NONE, {"John 3:16", "Jude 1:5"}},
      {"Caf\xC3\xA9 talk: John 3:16 and Romans 8", &NONE, {"John 3:16", "Romans 8:1"}},
      {"John 3 verse 16 and in Isaiah, chapter 26, look at verse 3", &NONE, {"John 3:16", "Isaiah 26:3"}},
      {"Isaiah chapter 26 verse 3, and Luke chapter 19, starting at verse 1", &NONE, {"Isaiah 26:3", "Luke 19:1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(labels(find_scripture_references(c.text, *c.context, false)), c.expected) << c.text;
}

TEST(Finder, ConfidencesFlagsAndSpans) {
  auto f = find_scripture_references("John 3:16", NONE, false);
  ASSERT_EQ(f.references.size(), 1u);
  EXPECT_DOUBLE_EQ(f.references[0].confidence, 0.95);
  EXPECT_EQ(f.references[0].start, 0u);
  EXPECT_EQ(f.references[0].end, 9u);
  EXPECT_EQ(f.references[0].raw, "John 3:16");
  EXPECT_EQ(f.references[0].matchedInput, "John");
  EXPECT_EQ(f.references[0].isFuzzyMatch, false);

  auto list = find_scripture_references("verses 3, 5 and 7 of John 3", NONE, false).references;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].verse_list);

  auto mark = find_scripture_references("Mark 135 to 37", NONE, false).references;
  ASSERT_EQ(mark.size(), 1u);
  EXPECT_TRUE(mark[0].run_together);
  EXPECT_FALSE(mark[0].chapter_only);

  auto psalm = find_scripture_references("Psalm 139", NONE, false).references;
  ASSERT_EQ(psalm.size(), 1u);
  EXPECT_TRUE(psalm[0].chapter_only);
  EXPECT_FALSE(psalm[0].run_together);

  auto jude = find_scripture_references("Jude 5", NONE, false).references;
  ASSERT_EQ(jude.size(), 1u);
  EXPECT_FALSE(jude[0].chapter_only || jude[0].run_together);

  EXPECT_DOUBLE_EQ(find_scripture_references("Obadiah 4", NONE, false).references[0].confidence, 0.9);
  auto romans = find_scripture_references("Romans 8", NONE, false).references[0];
  EXPECT_DOUBLE_EQ(romans.confidence, 0.92);
  EXPECT_TRUE(romans.chapter_only);
  EXPECT_DOUBLE_EQ(find_scripture_references("John 3 16", NONE, false).references[0].confidence, 0.85);

  auto relative = find_scripture_references("verse 16", JOHN_3, false).references[0];
  EXPECT_EQ(relative.isRelative, true);
  EXPECT_FALSE(relative.matchedInput);
  EXPECT_FALSE(relative.isFuzzyMatch);

  auto of_chapter = find_scripture_references("verse 16 of chapter 4", JOHN_3, false).references[0];
  EXPECT_TRUE(of_chapter.book_missing);
  EXPECT_TRUE(of_chapter.verse_list);

  auto completed = find_scripture_references("Chapter 4. Let's read verse 16.", JOHN_3, false).references[0];
  EXPECT_FALSE(completed.isRelative);
  EXPECT_TRUE(completed.book_missing);
  EXPECT_EQ(completed.raw, "chapter 4 verse 16");

  auto two = find_scripture_references("Two. Verse 3.", LUKE_2, false).references[0];
  EXPECT_EQ(two.isRelative, true);

  auto which = find_scripture_references("the last five verses of Jude", NONE, false).references[0];
  EXPECT_TRUE(which.which_verses);

  auto invalid = find_scripture_references("Jude 2 verse 3", NONE, false).references[0];
  EXPECT_EQ(invalid.invalidChapter, true);

  // Spans index the normalised text, where 'twenty eight' became '28'.
  auto spoken = find_scripture_references("Romans chapter eight verse twenty eight", NONE, false);
  EXPECT_EQ(spoken.normalized, "Romans chapter eight verse 28");
  ASSERT_EQ(spoken.references.size(), 1u);
  EXPECT_EQ(spoken.references[0].end, spoken.normalized.size());
}

TEST(Finder, ConfidenceOfEachFamily) {
  // The book group only ever holds a known name, so the one fuzzy book a
  // family meets is "some" (Psalms).
  struct Case {
    const char* text;
    const ReferenceContext* context;
    double confidence;
  } cases[] = {
      {"verses 3 and 5 of John 3", &NONE, 0.9},
      {"Romans chapter 8 verse 28", &NONE, 0.95},
      {"some chapter 8 verse 28", &NONE, 0.75},
      {"Romans, as we read in chapter 8 verse 28", &NONE, 0.85},
      {"some, as we read in chapter 8 verse 28", &NONE, 0.7},
      {"Romans 8:28", &NONE, 0.95},
      {"some 8:28", &NONE, 0.75},
      {"Romans 8 28", &NONE, 0.85},
      {"some 8 28", &NONE, 0.65},
      {"Romans 8 and 28", &NONE, 0.85},
      {"the last verse of Jude", &NONE, 0.9},
      {"Romans 8 the last 3 verse", &NONE, 0.9},
      {"some 8 the last 3 verse", &NONE, 0.7},
      {"Romans verse 28", &NONE, 0.9},
      {"some verse 28", &NONE, 0.7},
      {"Romans 8", &NONE, 0.92},
      {"some 23", &NONE, 0.77},
      {"Jude 5", &NONE, 0.9},
      {"chapter 8 verse 28", &JOHN_3, 0.9},
      {"verse 28", &JOHN_3, 0.9},
  };
  for (const auto& c : cases) {
    auto refs = find_scripture_references(c.text, *c.context, false).references;
    ASSERT_EQ(refs.size(), 1u) << c.text;
    EXPECT_DOUBLE_EQ(refs[0].confidence, c.confidence) << c.text;
  }
}

TEST(FinderWordTests, OfPhrasesAndChapterPhrases) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {{" of the day", true},        {" of the book", false}, {" in the new king james", false},
               {" of John", false},          {" of 3", false},        {" of", false},
               {" of the message", false},   {" in his kingdom", true}, {" of the the", false}};
  for (const auto& c : cases) EXPECT_EQ(is_non_book_of_phrase(c.text), c.expected) << c.text;

  auto found = find_scripture_references("John 3:16, chapter 4", NONE, false);
  auto phrases = find_chapter_phrases(found.normalized, found.references);
  ASSERT_EQ(phrases.size(), 1u);
  EXPECT_EQ(phrases[0].number, 4);
  auto inside = find_scripture_references("John chapter 3 verse 16", NONE, false);
  EXPECT_TRUE(find_chapter_phrases(inside.normalized, inside.references).empty());

  EXPECT_EQ(find_book_after(" of John").kind, BookAfter::Kind::Named);
  EXPECT_EQ(find_book_after(" of the next chapter").kind, BookAfter::Kind::Other);
  EXPECT_EQ(find_book_after(" of some").kind, BookAfter::Kind::Other);
  EXPECT_EQ(find_book_after(", he said").kind, BookAfter::Kind::None);
}

TEST(Finder, FuzzInvariants) {
  const char* words[] = {"John", "3:16", "verse", "verses", "chapter", "and", "to", "of", "the", "last",
                         "first", "five", "twenty", "one", "hundred", "Psalm", "1", "Jude", "some", "Romans",
                         "8", ",", ".", "next", "go", "back", "é", "\xC2\xA0", "\xE2\x80\x99s", "\xFF",
                         "Mark", "135", "Chapter", "Genesis", "2", "Daniel", "in", "from", "Obadiah", "tree"};
  std::mt19937 rng(7);
  const ReferenceContext* contexts[] = {&NONE, &JOHN_3, &LUKE_2};
  for (int i = 0; i < 600; ++i) {
    std::string t;
    int n = 1 + static_cast<int>(rng() % 16);
    for (int j = 0; j < n; ++j) {
      if (rng() % 5 != 0) t += ' ';
      t += words[rng() % std::size(words)];
    }
    auto f = find_scripture_references(t, *contexts[i % 3], i % 2 == 0);
    size_t last_end = 0;
    for (const auto& r : f.references) {
      EXPECT_LE(r.start, r.end) << t;
      EXPECT_LE(r.end, f.normalized.size()) << t;
      EXPECT_TRUE(is_char_boundary(f.normalized, r.start) && is_char_boundary(f.normalized, r.end)) << t;
      EXPECT_TRUE(std::isfinite(r.confidence)) << t;
      EXPECT_NE(f.normalized.find(r.raw), std::string::npos) << t << " raw " << r.raw;
      EXPECT_GE(r.start, last_end) << t;
      last_end = r.end;
    }
  }
}

// Pairs of utterances read together are turned away before the search when
// they cannot hold the first or last verses of anything; what is turned away
// must never have held one, spelt-out ordinals and numbers included.
TEST(Finder, TextTurnedAwayForFirstOrLastVersesHoldsNone) {
  const char* words[] = {"Genesis", "chapter", "2", "two", "the", "last", "first", "final", "fifty", "five",
                         "verses", "verse", "of", "psalm", "Romans", "8", "and", "1st", "everlasting", "lastly",
                         "three", "Jude", "in", "é", ".", ",", "twenty", "one", "book", "Obadiah",
                         "the last five verses", "the first three verses of", "Genesis chapter 2",
                         "the final verse of", "Psalm 23", "the fifty first psalm"};
  std::mt19937 rng(11);
  int turned_away = 0, held = 0;
  for (int i = 0; i < 1500; ++i) {
    std::string t;
    const int n = 2 + static_cast<int>(rng() % 14);
    for (int j = 0; j < n; ++j) {
      if (rng() % 6 != 0) t += ' ';
      t += words[rng() % std::size(words)];
    }
    const auto f = find_scripture_references(t, i % 2 ? JOHN_3 : NONE, false);
    const bool any = std::any_of(f.references.begin(), f.references.end(), [](const auto& r) { return r.which_verses; });
    held += any;
    if (may_find_which_verses(t)) continue;
    ++turned_away;
    EXPECT_FALSE(any) << t;
  }
  // Both sides were met: the check is not vacuous.
  EXPECT_GT(turned_away, 100);
  EXPECT_GT(held, 10);
  EXPECT_TRUE(may_find_which_verses("Genesis chapter 2. The last five verses."));
  EXPECT_FALSE(may_find_which_verses("our text is Luke 21:26 then we come to Luke chapter 21 verse 7"));
}

// The families whose patterns need a verse word or a colon between digits
// are searched only up to the place the check gives, none where it gives
// 0: every match of such a pattern over the whole text has to start before
// it, whatever the case, spacing or letters beyond ASCII.
TEST(Finder, VerseWordAndColonFamiliesFindNothingPastTheirBound) {
  const char* words[] = {"John", "Jude", "chapter", "3", "16", "three", "sixteen", "verse", "VERSE", "Verses", "vs",
                         "v", "v.", "V.", "phase", "PHASE", "phases", "ever", "love", "and", "then", "from", "to",
                         "through", ":", ".", ",", "-", "3:16", "3.16", "3 :16", "16.", "\t", "\v", "(verse",
                         "\xC3\xA9", "\xC5\xBF", "\xEF\xBC\x93", "is", "says", "number", "Romans 8", "Psalm 23"};
  const ScripturePattern* verse_word[] = {
      &*BOOK_CHAPTER_VERSE_WORD_PATTERN, &*BOOK_WORDS_CHAPTER_VERSE_PATTERN, &*BOOK_VERSE_PATTERN,
      &*CHAPTER_VERSE_PATTERN, &*VERSE_ONLY_PATTERN};
  std::mt19937 rng(12);
  int no_verse_word = 0, no_colon = 0, cut_short = 0, verse_word_found = 0, colon_found = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string t = random_words(rng, words, 12, 8, "\v");
    const std::string normalized = normalize_spoken_numbers(t);
    auto check = [&](const ScripturePattern& p, size_t before, int& found) {
      const auto all = p.find_all(normalized);
      found += !all.empty();
      for (const auto& m : all) EXPECT_LT(m.start(), before) << p.pattern() << " in " << t;
    };
    const size_t verse_before = verse_word_matches_before(normalized);
    no_verse_word += verse_before == 0;
    cut_short += verse_before > 0 && verse_before < normalized.size();
    for (const auto* p : verse_word) check(*p, verse_before, verse_word_found);
    const size_t colon_before = colon_verse_matches_before(normalized);
    no_colon += colon_before == 0;
    check(*BOOK_CHAPTER_COLON_VERSE_PATTERN, colon_before, colon_found);
  }
  // Every side was met: the checks are not vacuous.
  EXPECT_GT(no_verse_word, 300);
  EXPECT_GT(no_colon, 300);
  EXPECT_GT(cut_short, 300);
  EXPECT_GT(verse_word_found, 100);
  EXPECT_GT(colon_found, 30);
}

// A family that starts with a book name is searched only from the first
// place a whole book name can stand, less the words a lead-in can take:
// there every such pattern must find what it finds over the whole text, and
// nothing where no book name stands.
TEST(Finder, BookFamiliesSearchedFromTheFirstBookWordFindWhatTheWholeTextHolds) {
  std::vector<std::string> texts(SAMPLE_SENTENCES.begin(), SAMPLE_SENTENCES.end());
  texts.insert(texts.end(), REFERENCE_EXAMPLES.begin(), REFERENCE_EXAMPLES.end());
  for (const char* t : {"so then let us if you look at the books of john 3:16",
                        "and now let's look at the book of romans chapter 8 verse 28 and john 3:16",
                        "it says in genesis 1 and 2, and in exodus 3 verse 4",
                        "as written in\tthe\nbook of  Exodus 20 verse 3",
                        "the johnson family read john, chapter 3, verse 16",
                        "(john 3:16) and 1 john 4:8", "generally we get to genesis 1:1", "nothing to see here",
                        "_john 3:16", "john_ 3:16", "x-john 3:16", "ge 1:1", "r\xC3\xA9" "ad john 3:16",
                        "Romans, the letter, chapter 8 and then verse 28", "JOHN 3 THE LAST TWO VERSES"})
    texts.emplace_back(t);
  const std::pair<const PatternCell*, bool> families[] = {
      {&BOOK_CHAPTER_VERSE_WORD_PATTERN, true}, {&BOOK_CHAPTER_COLON_VERSE_PATTERN, true},
      {&BOOK_CHAPTER_VERSE_PATTERN, true},      {&AND_FORM_PATTERN, true},
      {&BOOK_CHAPTER_WHICH_VERSES_PATTERN, true}, {&BOOK_VERSE_PATTERN, true},
      {&BOOK_CHAPTER_ONLY_PATTERN, true},       {&BOOK_WORDS_CHAPTER_VERSE_PATTERN, false},
      {&BOOK_WORD_PATTERN, false},
  };
  auto spans = [](const ScripturePattern& p, std::string_view text, size_t from) {
    std::vector<std::pair<size_t, size_t>> out;
    MatchIterator it(p, text);
    it.skip_to(from);
    while (auto m = it.next()) out.emplace_back(m->start(), m->end());
    return out;
  };
  size_t found = 0;
  for (const auto& text : texts) {
    const size_t book = first_possible_book_word(text);
    for (const auto& [cell, lead_in] : families) {
      const auto whole = spans(**cell, text, 0);
      found += whole.size();
      if (book == text.size()) {
        EXPECT_TRUE(whole.empty()) << text << " / " << cell->name();
        continue;
      }
      EXPECT_EQ(spans(**cell, text, lead_in ? lead_in_bound(text, book) : book), whole)
          << text << " / " << cell->name();
    }
  }
  EXPECT_GT(found, 100u);
  // The longest lead-in is taken in whole.
  const std::string longest = "so then let us if you look at the books of john 3:16";
  EXPECT_EQ(BOOK_CHAPTER_COLON_VERSE_PATTERN->find(longest)->start(), longest.find("let"));
}

// The finder looks for some families only where a match can start, each
// place on its own: on every text those places must give what a search of
// the whole text gives, and without any one kind of place some text must
// come out otherwise (the sets are no wider than they need to be, and the
// texts reach every kind). The families led by a book name, with or without
// a lead-in, must start no later than the last book word.
TEST(Finder, FamiliesSearchedOnlyWhereAMatchCanStartFindWhatTheWholeTextHolds) {
  const char* words[] = {"John", "jude", "ROMANS", "1 john", "Song of Songs", "psalm", "ps", "gen", "jn", "Mark",
                         "johnson", "markings", "x-john", "_john", "john_", "chapter", "Chapter", "chapters",
                         "chapter8", "3", "16", "three", "sixteen", "verse", "VERSE", "verses", "vs", "vs.", "v",
                         "v.", "V.", "v3", "phase", "Phase", "phases", "from", "From", "fromverse", "ever", "love",
                         "and", "then", "to", "through", "of", "in", "the", "book", "letter", "let's", "look", "at",
                         "turn", "says", "is", "number", "goes", "on", "find", "with", "me", ":", ".", ",", "-",
                         "3:16", "8", "28", "\t", "\v", "(verse", "\xC3\xA9", "\xC5\xBF", "first", "last",
                         "from verse", "phase 3", "Phase two", "let's turn to", "the book of", "look at the",
                         "it says in", "open up", "bathe", "read from", "the gospel of", "go to chapter",
                         "Move on to", "jump with me to", "SKIP to chapter", "gone", "turn to chapter"};
  struct Family {
    const PatternCell* cell;
    MatchHeads heads;
  };
  const Family families[] = {
      {&VERSE_ONLY_PATTERN, MatchHeads::VerseWordOrFrom}, {&CHAPTER_VERSE_PATTERN, MatchHeads::Chapter},
      {&VERSES_OF_BOOK_PATTERN, MatchHeads::VerseWord},   {&VERSE_SAID_APART_PATTERN, MatchHeads::VerseWord},
      {&BOOK_WORDS_CHAPTER_VERSE_PATTERN, MatchHeads::BookWord}, {&BOOK_WORD_PATTERN, MatchHeads::BookWord},
      {&BOOK_CHAPTER_VERSE_WORD_PATTERN, MatchHeads::LeadInOrBookWord},
      {&BOOK_CHAPTER_COLON_VERSE_PATTERN, MatchHeads::LeadInOrBookWord},
      {&BOOK_CHAPTER_VERSE_PATTERN, MatchHeads::LeadInOrBookWord}, {&AND_FORM_PATTERN, MatchHeads::LeadInOrBookWord},
      {&BOOK_CHAPTER_WHICH_VERSES_PATTERN, MatchHeads::LeadInOrBookWord},
      {&BOOK_VERSE_PATTERN, MatchHeads::LeadInOrBookWord}, {&BOOK_CHAPTER_ONLY_PATTERN, MatchHeads::LeadInOrBookWord},
      {&CHAPTER_NAVIGATION, MatchHeads::ChapterPhrase},
  };
  const PatternCell* lead_in_families[] = {
      &BOOK_CHAPTER_VERSE_WORD_PATTERN, &BOOK_CHAPTER_COLON_VERSE_PATTERN, &BOOK_CHAPTER_VERSE_PATTERN,
      &AND_FORM_PATTERN, &BOOK_CHAPTER_WHICH_VERSES_PATTERN, &BOOK_VERSE_PATTERN, &BOOK_CHAPTER_ONLY_PATTERN};
  using Spans = std::vector<std::pair<size_t, size_t>>;
  auto spans = [](const ScripturePattern& p, std::string_view text, const std::vector<size_t>* starts) {
    Spans out;
    MatchIterator it(p, text);
    if (starts) it.starts_only_at(starts);
    while (auto m = it.next()) out.emplace_back(m->start(), m->end());
    return out;
  };
  std::vector<std::string> texts(SAMPLE_SENTENCES.begin(), SAMPLE_SENTENCES.end());
  texts.insert(texts.end(), REFERENCE_EXAMPLES.begin(), REFERENCE_EXAMPLES.end());
  for (const char* t : {"we read from verse 3 to 5", "phase 4 of john", "Chapter 8, verse 28", "verses 1 and 2 of Ruth",
                        "our series in Nehemiah goes on, so find chapter 8 with me, verse 10",
                        "the johnson family read john, chapter 3, verse 16", "romans the letter chapter 8 verse 1",
                        "go to chapter 3", "Go on to chapter five", "move with me to chapter 12",
                        "so jump to Chapter 4", "skip to chapter 9 now", "let's turn to chapter 2"})
    texts.emplace_back(t);
  std::mt19937 rng(31);
  for (int i = 0; i < 4000; ++i) {
    texts.push_back(random_words(rng, words, 14, 9, ", "));
  }
  // Each kind of place, and the words it is found by: leaving out any one
  // of them must change some answer.
  const std::pair<MatchHeads, std::vector<std::string_view>> narrower[] = {
      {MatchHeads::VerseWordOrFrom, {"from", "v", "phase"}}, {MatchHeads::VerseWord, {"v", "phase"}},
      {MatchHeads::Chapter, {"chapter"}},
      {MatchHeads::ChapterPhrase, {"chapter", "go", "move", "jump", "skip", "turn"}}};
  std::map<std::pair<MatchHeads, std::string_view>, int> missed;
  size_t found = 0, searched = 0, beyond_ascii = 0, book_words_dropped = 0, lead_ins_dropped = 0;
  for (const auto& t : texts) {
    const std::string text = normalize_spoken_numbers(t);
    const std::string lowered = base::ascii_lower(text);
    for (const auto& [cell, heads] : families) {
      const auto starts = possible_match_starts(text, heads);
      const Spans whole = spans(**cell, text, nullptr);
      found += whole.size();
      if (!starts) {
        ++beyond_ascii;
        continue;
      }
      ++searched;
      ASSERT_TRUE(std::is_sorted(starts->begin(), starts->end()));
      EXPECT_EQ(spans(**cell, text, &*starts), whole) << text << " / " << cell->name();
      for (const auto& [kind, first_words] : narrower) {
        if (kind != heads) continue;
        for (std::string_view w : first_words) {
          std::vector<size_t> fewer;
          for (size_t p : *starts)
            if (lowered.compare(p, w.size(), w) != 0) fewer.push_back(p);
          missed[{kind, w}] += spans(**cell, text, &fewer) != whole;
        }
      }
      if (heads == MatchHeads::BookWord && !starts->empty() && !whole.empty()) {
        std::vector<size_t> fewer(starts->begin() + 1, starts->end());
        book_words_dropped += spans(**cell, text, &fewer) != whole;
      }
      if (heads == MatchHeads::LeadInOrBookWord) {
        // Without the lead-ins, only the book words.
        const auto books = possible_match_starts(text, MatchHeads::BookWord);
        lead_ins_dropped += spans(**cell, text, &*books) != whole;
      }
    }
    const auto books = possible_match_starts(text, MatchHeads::BookWord);
    if (!books) continue;
    for (const PatternCell* cell : lead_in_families)
      for (const auto& [s, e] : spans(**cell, text, nullptr)) {
        ASSERT_FALSE(books->empty()) << text << " / " << cell->name();
        EXPECT_LE(s, books->back()) << text << " / " << cell->name();
      }
  }
  for (const auto& [kind, first_words] : narrower)
    for (std::string_view w : first_words) EXPECT_GT((missed[{kind, w}]), 0) << w;
  EXPECT_GT(book_words_dropped, 50u);
  EXPECT_GT(lead_ins_dropped, 10u);
  EXPECT_GT(found, 2000u);
  EXPECT_GT(searched, 20000u);
  EXPECT_GT(beyond_ascii, 1000u);
}

// A match that overlaps a claim is thrown away by the finder (unless it
// holds a comma, for the families that claim a pair of chapters part by
// part), so the search steps over it without finding its groups: the
// matches given, their groups and where the search goes on after each must
// be those of the search that finds every match, less the ones over a claim.
TEST(Finder, MatchesOverAClaimAreSteppedOverAndTheOthersFoundAsBefore) {
  const char* words[] = {"John", "jude", "Romans", "1 john", "psalm", "gen", "johnson", "chapter", "Chapter", "3",
                         "16", "three", "sixteen", "verse", "verses", "vs", "v.", "phase", "from", "and", "to",
                         "through", "of", "in", "the", "let's turn to", "the book of", "3:16", "4:5-6", ",", "says",
                         "first", "last", "the last two verses of", "with", "me", "number"};
  const std::pair<const PatternCell*, MatchHeads> families[] = {
      {&BOOK_CHAPTER_VERSE_WORD_PATTERN, MatchHeads::LeadInOrBookWord},
      {&BOOK_CHAPTER_COLON_VERSE_PATTERN, MatchHeads::LeadInOrBookWord},
      {&BOOK_WORDS_CHAPTER_VERSE_PATTERN, MatchHeads::BookWord},
      {&BOOK_CHAPTER_WHICH_VERSES_PATTERN, MatchHeads::LeadInOrBookWord},
      {&BOOK_VERSE_PATTERN, MatchHeads::LeadInOrBookWord},
      {&BOOK_CHAPTER_ONLY_PATTERN, MatchHeads::LeadInOrBookWord},
      {&BOOK_CHAPTER_VERSE_PATTERN, MatchHeads::LeadInOrBookWord},
      {&AND_FORM_PATTERN, MatchHeads::LeadInOrBookWord},
      {&CHAPTER_VERSE_PATTERN, MatchHeads::Chapter},
      {&VERSE_ONLY_PATTERN, MatchHeads::VerseWordOrFrom},
      {&VERSE_SAID_APART_PATTERN, MatchHeads::VerseWord},
  };
  using Groups = std::vector<std::tuple<size_t, size_t, bool>>;
  auto groups = [](const Captures& c) {
    Groups out;
    for (size_t g = 0; g < c.group_count(); ++g)
      if (auto at = c.group(g)) out.emplace_back(at->start, at->end, true);
      else out.emplace_back(0, 0, false);
    return out;
  };
  std::mt19937 rng(47);
  size_t plain = 0, stepped_over = 0, kept = 0;
  for (int i = 0; i < 12000; ++i) {
    const std::string text = normalize_spoken_numbers(random_words(rng, words, 12, 6, ", "));
    // A claim or two anywhere, as earlier families leave them.
    std::vector<std::pair<size_t, size_t>> claims;
    for (unsigned k = rng() % 3; k > 0; --k) {
      const size_t a = rng() % (text.size() + 1), b = a + rng() % 12;
      claims.emplace_back(a, std::min(b + 1, text.size() + 1));
    }
    auto over_claim = [&](size_t s, size_t e) {
      return std::any_of(claims.begin(), claims.end(), [&](const auto& c) { return !(c.second <= s || e <= c.first); });
    };
    for (const auto& [cell, heads] : families) {
      const ScripturePattern& pattern = **cell;
      const auto starts = possible_match_starts(text, heads);
      if (!pattern.is_plain() || !starts) continue;
      ++plain;
      // With a comma kept: a pair of chapters is claimed part by part.
      for (const char kept_if_holding : {'\0', ','}) {
        std::vector<Groups> want;
        MatchIterator all(pattern, text);
        all.starts_only_at(&*starts);
        while (auto m = all.next())
          if (over_claim(m->start(), m->end()) &&
              (!kept_if_holding || m->whole().find(kept_if_holding) == std::string_view::npos))
            ++stepped_over;
          else
            want.push_back(groups(*m));
        std::vector<Groups> got;
        MatchIterator some(pattern, text);
        some.starts_only_at(&*starts);
        some.passes_over(&claims, kept_if_holding);
        while (auto m = some.next()) got.push_back(groups(*m));
        kept += got.size();
        EXPECT_EQ(got, want) << text << " / " << cell->name() << " / " << int{kept_if_holding};
      }
    }
  }
  EXPECT_GT(plain, 24000u);
  EXPECT_GT(stepped_over, 500u);
  EXPECT_GT(kept, 2000u);
}

// The finder keeps its last answers per thread and gives an answer that did
// not turn on the context's book for another context too, with a book or
// none: every answer has to be the one a thread that never saw the text
// would give.
TEST(Finder, AKeptAnswerIsTheAnswerForEveryContextAskedAfter) {
  auto same = [](const ParsedReference& a, const ParsedReference& b) {
    auto flags = [](const ParsedReference& r) {
      return std::tie(r.start, r.end, r.chapter_only, r.run_together, r.book_missing, r.verse_list,
                      r.non_book_of_phrase, r.which_verses, r.chapter_unnamed, r.book_apart);
    };
    return a.reference() == b.reference() && flags(a) == flags(b);
  };
  std::vector<std::string> texts = {
      "verse 5", "verses 4 and 5 says", "chapter 3 verse 4", "John verse 3", "Mark verse 3 and 4",
      "verses 2 and 3 of chapter 4", "verse 6 of John", "verses 6 and 7 of John", "and verse 16 says",
      "Genesis chapter 3 verse 4", "in John, verses 5 through 7", "John 5 and verse 8", "Luke 2, verse 9",
      "so 4, verse 2", "turn to verse 12 with me", "John 3:16 and then verse 18",
      "Jude verse 3 and John verse 4", "verses 3 and 4 of John 3", "verse 4 of Jude", "John 5 verse 2 and verse 7",
      "the last verse of chapter 2", "chapter 8 of John and verses 3 and 4",
  };
  for (auto s : SAMPLE_SENTENCES) texts.emplace_back(s);
  for (auto s : REFERENCE_EXAMPLES) texts.emplace_back(s);
  // A context book first, then none: the answer kept from the first is
  // asked for again without a book.
  const std::vector<ReferenceContext> contexts = {JOHN_3, NONE, LUKE_2, {"John", 5}, {"Mark", 3}, NONE, JOHN_3};

  // Each context's answers from a thread of its own, which has kept nothing.
  std::vector<std::vector<FoundReferences>> fresh(contexts.size());
  for (size_t c = 0; c < contexts.size(); ++c)
    std::thread([&] {
      for (const auto& t : texts) fresh[c].push_back(find_scripture_references(t, contexts[c], false));
    }).join();

  for (size_t i = 0; i < texts.size(); ++i)
    for (size_t c = 0; c < contexts.size(); ++c) {
      const FoundReferences got = find_scripture_references(texts[i], contexts[c], false);
      const FoundReferences& want = fresh[c][i];
      const std::string where = texts[i] + " in the context of " + contexts[c].book.value_or("nothing");
      EXPECT_EQ(got.normalized, want.normalized) << where;
      ASSERT_EQ(got.references.size(), want.references.size()) << where << ": " << ::testing::PrintToString(labels(got));
      for (size_t k = 0; k < got.references.size(); ++k)
        EXPECT_TRUE(same(got.references[k], want.references[k])) << where << ": " << label(got.references[k]);
    }
}

}  // namespace
}  // namespace vantora::scripture
