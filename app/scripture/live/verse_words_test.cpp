// The verses' words kept for live detection: how much of a verse the words
// heard after a reference read, and the look-ups by book, chapter and verse
// with the rows the file has.
#include "app/scripture/live/verse_words.h"

#include <gtest/gtest.h>

#include <map>

#include "app/scripture/live/read_along.h"

namespace vantora::scripture {
namespace {

std::vector<bible::NumberedVerse> rows() {
  return {
      {43, 3, 16, std::string("For God so loved the world, that he gave his only begotten Son")},
      {43, 3, 17, std::string("For God sent not his Son into the world to condemn the world")},
      {43, 3, 18, std::string("   ")},
      {43, 3, 19, std::nullopt},
      {43, 11, 35, std::string("Jesus wept.")},
      {43, 21, 1, std::nullopt},
  };
}

TEST(VerseWordsTable, ReadsTheHeardWordsInTheVersesOrder) {
  const auto table = VerseWordsTable::build(rows());
  struct Case {
    const char* heard;
    int64_t chapter, verse;
    size_t words, content, in_a_row;
    bool whole;
  };
  const Case cases[] = {
      // Content words first, in order, the longest run beside.
      {"god so loved the world that he gave", 3, 16, 8, 4, 8, false},
      // Out of order: only the longer chain counts, runs broken.
      {"world the loved god", 3, 16, 1, 1, 1, false},
      // A repeated stop word matches each of its places once, in order.
      {"the world to condemn the world", 3, 17, 6, 3, 6, false},
      // Words the verse does not have, and words no verse has.
      {"zebra quantum loved elephant", 3, 16, 1, 1, 1, false},
      {"", 3, 16, 0, 0, 0, false},
      // A whole short verse heard, one word after the other.
      {"and jesus wept", 11, 35, 2, 2, 2, true},
      // More words heard than are looked up in one pass (a long text read
      // against a verse): read the same way.
      {"zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra "
       "zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra "
       "zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra "
       "zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra zebra the world to condemn the world",
       3, 17, 6, 3, 6, false},
  };
  for (const auto& c : cases) {
    const auto* v = table->verse(43, c.chapter, c.verse);
    ASSERT_NE(v, nullptr) << c.heard;
    const auto read = table->read(*v, table->heard(read_along_words(c.heard)));
    EXPECT_EQ(read.words, c.words) << c.heard;
    EXPECT_EQ(read.content, c.content) << c.heard;
    EXPECT_EQ(read.in_a_row, c.in_a_row) << c.heard;
    EXPECT_EQ(read.whole, c.whole) << c.heard;
  }
}

TEST(VerseWordsTable, FindsVersesAsTheFileHoldsThem) {
  const auto table = VerseWordsTable::build(rows());
  // A blank text is in its chapter but is no verse to read; a missing one is neither.
  std::vector<int64_t> numbers;
  for (const auto& v : table->chapter(43, 3)) numbers.push_back(v.number);
  EXPECT_EQ(numbers, (std::vector<int64_t>{16, 17, 18}));
  EXPECT_EQ(table->verse(43, 3, 18), nullptr);
  EXPECT_EQ(table->verse(43, 3, 19), nullptr);
  EXPECT_EQ(table->verse(43, 3, 20), nullptr);
  EXPECT_EQ(table->verse(1, 1, 1), nullptr);
  // A chapter with rows but no text has none to offer, and still counts
  // towards the book's last chapter.
  EXPECT_TRUE(table->chapter(43, 21).empty());
  EXPECT_EQ(table->last_chapter(43), 21);
  EXPECT_EQ(table->last_chapter(1), 0);
  // The last verse counts rows without text, as the file's own count does.
  EXPECT_EQ(table->last_verse(43, 3), 19);
  EXPECT_EQ(table->last_verse(43, 21), 1);
  EXPECT_EQ(table->last_verse(43, 4), 0);
  EXPECT_EQ(table->last_verse(1, 1), 0);
}

// Rows out of order, a gap, a verse number given twice (the file's first
// row of it is the verse), and numbers far beyond any shipped Bible's.
TEST(VerseWordsTable, FindsEachVerseByItsNumbersWhereverTheRowsStand) {
  const auto table = VerseWordsTable::build({
      {1, 1, 3, std::string("three words here")},
      {1, 1, 1, std::string("one")},
      {1, 1, 2, std::string("  ")},
      {1, 1, 5, std::string("five")},
      {1, 1, 5, std::string("five again here")},
      {1, 1, 6, std::nullopt},
      {1, 5000, 1, std::string("a far chapter")},
      {2000, 2, 7, std::string("a far book")},
      {1, -1, 1, std::string("below the first")},
  });
  std::vector<int64_t> numbers;
  for (const auto& v : table->chapter(1, 1)) numbers.push_back(v.number);
  EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3, 5, 5}));
  struct Case {
    int64_t book, chapter, verse;
    int words;  // -1: no verse
  } cases[] = {
      {1, 1, 1, 1}, {1, 1, 2, -1}, {1, 1, 3, 3}, {1, 1, 4, -1}, {1, 1, 5, 1}, {1, 1, 6, -1}, {1, 1, 0, -1},
      {1, 1, 7, -1}, {1, 5000, 1, 3}, {1, 4999, 1, -1}, {2000, 2, 7, 3}, {2000, 2, 6, -1}, {1, -1, 1, 3},
      {3, 1, 1, -1}, {-1, 1, 1, -1},
  };
  for (const auto& c : cases) {
    const auto* v = table->verse(c.book, c.chapter, c.verse);
    EXPECT_EQ(v ? static_cast<int>(v->count) : -1, c.words) << c.book << " " << c.chapter << ":" << c.verse;
  }
  EXPECT_EQ(table->last_chapter(1), 5000);
  EXPECT_EQ(table->last_chapter(2000), 2);
  EXPECT_EQ(table->last_chapter(3), 0);
  EXPECT_EQ(table->last_verse(1, 1), 6);
  EXPECT_EQ(table->last_verse(1, 5000), 1);
  EXPECT_EQ(table->last_verse(1, 4999), 0);
  EXPECT_EQ(table->last_verse(1, -1), 1);
  EXPECT_EQ(table->last_verse(2000, 2), 7);
  EXPECT_TRUE(table->chapter(1, 4999).empty());
}

// Every word of the verses has one number, the same wherever it stands,
// and a word no verse has has none: short and long words, words alike but
// for their length or their last letters, letters outside ASCII, and a
// vocabulary large enough that many words share their first slot.
TEST(VerseWordsTable, NumbersEachWordOnceAndNoOtherWord) {
  std::vector<bible::NumberedVerse> rows;
  std::vector<std::string> words = {"the", "children", "childrens", "childre", "israel", "israelites",
                                    "gr\xC3\xA2" "ce", "na\xC3\xAFve", "a", "abcdefg", "abcdefgh", "abcdefgi"};
  for (int i = 0; i < 3000; ++i) words.push_back("w" + std::to_string(i * 7919 % 100003));
  for (size_t i = 0; i < words.size(); i += 6) {
    std::string text;
    for (size_t k = i; k < std::min(words.size(), i + 6); ++k) text += words[k] + " ";
    rows.push_back({1, 1, static_cast<int64_t>(i / 6 + 1), text});
  }
  const auto table = VerseWordsTable::build(rows);
  std::map<uint32_t, std::string> named;
  for (const auto& w : words) {
    for (const auto& said : read_along_words(w)) {
      const uint32_t n = table->word_number(said);
      ASSERT_NE(n, VerseWordsTable::NO_WORD) << said;
      const auto [it, added] = named.emplace(n, said);
      EXPECT_EQ(it->second, said) << "two words share number " << n;
      EXPECT_EQ(table->word_number(said), n);
    }
  }
  for (const char* other : {"chil", "childrenx", "abcdef", "abcdefgj", "w100003", "isra", "", "zebra"})
    EXPECT_EQ(table->word_number(other), VerseWordsTable::NO_WORD) << other;
  // The heard words are read as those numbers.
  const auto heard = table->heard({"children", "zebra", "childrens"});
  EXPECT_EQ(heard.ids, (std::vector<uint32_t>{table->word_number("children"), VerseWordsTable::NO_WORD,
                                               table->word_number("childrens")}));
}

// The index of one chapter and verse across the books finds, book after
// book, exactly the verse each book's own look-up finds (and the index of a
// book's verse across its chapters, chapter after chapter): rows of books out
// of order, a book missing the verse, a blank and a missing text, a number
// given twice, numbers 0 and past the index's reach. A file with numbers
// beyond the dense ones has no index: every book is asked.
TEST(VerseWordsTable, IndexOfAVerseAcrossTheBooksFindsWhatEachBookFinds) {
  const std::vector<bible::NumberedVerse> rows = {
      {40, 5, 3, std::string("blessed are the poor in spirit")},
      {1, 5, 3, std::string("and adam lived an hundred and thirty years")},
      {1, 5, 4, std::string("   ")},
      {19, 5, 3, std::string("my voice shalt thou hear in the morning")},
      {19, 5, 3, std::string("given twice")},
      {19, 5, 4, std::nullopt},
      {43, 5, 4, std::string("for an angel went down")},
      {2, 0, 0, std::string("a heading")},
      {19, 119, 176, std::string("i have gone astray like a lost sheep")},
      {19, 119, 700, std::string("past the index")},
      {19, 700, 1, std::string("a chapter past the index")},
  };
  const auto table = VerseWordsTable::build(rows);
  const auto heard = table->heard(read_along_words("i have gone astray and adam lived blessed are the poor in spirit"));
  const WordsRead bars[] = {{0, 0}, {1, 0}, {3, 2}};
  for (int64_t chapter : {0, 1, 5, 119, 120, 700})
    for (int64_t verse : {0, 1, 3, 4, 5, 176, 177, 700}) {
      const auto found = table->same_verse_in_books(chapter, verse);
      if (chapter >= 512 || verse >= 512) {
        EXPECT_FALSE(found.has_value()) << chapter << ":" << verse;
        continue;
      }
      ASSERT_TRUE(found.has_value()) << chapter << ":" << verse;
      std::vector<std::pair<int64_t, const VerseWordsTable::Verse*>> expected, indexed;
      for (int64_t book = 0; book <= 66; ++book)
        if (const auto* v = table->verse(book, chapter, verse)) expected.emplace_back(book, v);
      for (const auto& at : *found) indexed.emplace_back(at.number, &table->verse_at(at));
      EXPECT_EQ(indexed, expected) << chapter << ":" << verse;
      for (const auto& at : *found)
        for (const auto& bar : bars) {
          const auto by_index = table->read_beyond(at, heard, &bar);
          const auto by_verse = table->read_beyond(table->verse_at(at), heard, &bar);
          ASSERT_EQ(by_index.has_value(), by_verse.has_value()) << chapter << ":" << verse;
          if (by_index) {
            EXPECT_EQ(by_index->words, by_verse->words);
          }
        }
    }
  // Psalm 5:3 is the first of its two rows; Genesis 5:4 is blank and Psalm
  // 5:4 has no text, so only John answers there.
  const auto three = *table->same_verse_in_books(5, 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(table->verse_at(three[1]).count, 8u);
  ASSERT_EQ(table->same_verse_in_books(5, 4)->size(), 1u);
  EXPECT_EQ(table->same_verse_in_books(5, 4)->front().number, 43u);

  // Across the chapters of each book likewise, once no chapter lies past
  // the index (Psalm 700 does).
  EXPECT_FALSE(table->same_verse_in_chapters(19, 1).has_value());
  auto near = rows;
  near.pop_back();
  const auto near_table = VerseWordsTable::build(near);
  for (int64_t book : {0, 1, 2, 19, 40, 43, 44, 66, 511, 600})
    for (int64_t verse : {0, 1, 3, 4, 176, 177, 700}) {
      const auto found = near_table->same_verse_in_chapters(book, verse);
      if (book >= 512 || verse >= 512) {
        EXPECT_FALSE(found.has_value()) << book << " " << verse;
        continue;
      }
      ASSERT_TRUE(found.has_value()) << book << " " << verse;
      std::vector<std::pair<int64_t, const VerseWordsTable::Verse*>> expected, indexed;
      for (int64_t chapter = 0; chapter <= 200; ++chapter)
        if (const auto* v = near_table->verse(book, chapter, verse)) expected.emplace_back(chapter, v);
      for (const auto& at : *found) indexed.emplace_back(at.number, &near_table->verse_at(at));
      EXPECT_EQ(indexed, expected) << book << " " << verse;
    }
  EXPECT_EQ(near_table->same_verse_in_chapters(19, 3)->size(), 1u);

  auto far = rows;
  far.push_back({2000, 5, 3, std::string("a far book")});
  EXPECT_FALSE(VerseWordsTable::build(far)->same_verse_in_books(5, 3).has_value());
  EXPECT_FALSE(VerseWordsTable::build(far)->same_verse_in_chapters(1, 3).has_value());
  far.back() = {1, 5000, 3, std::string("a far chapter")};
  EXPECT_FALSE(VerseWordsTable::build(far)->same_verse_in_books(5, 3).has_value());
}

// A verse is passed over, without reading the order of its words, only
// where it cannot read more than the bar: over many verses of a small
// vocabulary (so that words share their quick-look bits), every answer with
// a bar is the full read where that read is more, and nothing where not.
TEST(VerseWordsTable, PassesOverOnlyVersesThatCannotReadMoreThanTheBar) {
  const std::vector<std::string> vocabulary = {"the", "and", "of", "lord", "god", "light", "darkness", "water",
                                               "he", "said", "let", "there", "be", "was", "good", "day",
                                               "night", "earth", "heaven", "made", "sea", "fish", "man", "unto"};
  std::vector<bible::NumberedVerse> many;
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 1000; };
  for (int64_t v = 1; v <= 300; ++v) {
    std::string text;
    for (size_t n = 3 + next() % 20; n > 0; --n) text += vocabulary[next() % vocabulary.size()] + " ";
    many.push_back({1, 1, v, text});
  }
  const auto table = VerseWordsTable::build(many);
  const char* heards[] = {"and god said let there be light and there was light",
                          "the lord made the earth and the sea", "darkness unto night", "zebra the of and",
                          "fish fish fish man said good day"};
  const WordsRead bars[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 3}, {4, 4}, {8, 5}};
  size_t passed_over = 0, read_through = 0;
  for (const char* h : heards) {
    const auto heard = table->heard(read_along_words(h));
    for (const auto& v : table->chapter(1, 1))
      for (const auto& bar : bars) {
        const WordsRead full = table->read(v, heard);
        const auto beyond = table->read_beyond(v, heard, &bar);
        if (!more_read(full, bar)) {
          EXPECT_FALSE(beyond.has_value()) << h << " / verse " << v.number;
          ++passed_over;
          continue;
        }
        ++read_through;
        ASSERT_TRUE(beyond.has_value()) << h << " / verse " << v.number << " bar " << bar.words << "," << bar.content;
        EXPECT_EQ(beyond->words, full.words);
        EXPECT_EQ(beyond->content, full.content);
        EXPECT_EQ(beyond->in_a_row, full.in_a_row);
        EXPECT_EQ(beyond->whole, full.whole);
      }
  }
  // Both kinds of answer were asked for many times.
  EXPECT_GT(passed_over, 500u);
  EXPECT_GT(read_through, 500u);
}

// The warm-up builds the tables only ahead of the first finals: the close
// ends the building within a few hundred rows, and a closing state's warm-up
// reads and keeps nothing.
TEST(VerseWordsTable, TheCloseEndsTheWarmUpsWork) {
  std::vector<bible::NumberedVerse> many;
  for (int64_t v = 1; v <= 2000; ++v) many.push_back({19, 119, v, std::string("Thy word is a lamp unto my feet")});
  int asked = 0;
  EXPECT_EQ(VerseWordsTable::build(many, [&] { return ++asked < 2; }), nullptr);
  EXPECT_EQ(asked, 2);
  ASSERT_NE(VerseWordsTable::build(many, [] { return true; }), nullptr);

  state::AppState closing;
  closing.closing.store(true);
  warm_up_verse_words(closing);
  EXPECT_EQ(state::with_bible_db(closing, [](bible::BibleDb& db) { return db.derived_tables.size(); }).value_or(99), 0u);
  state::AppState open;
  warm_up_verse_words(open);
  EXPECT_GE(state::with_bible_db(open, [](bible::BibleDb& db) { return db.derived_tables.size(); }).value_or(0), 1u);
}

}  // namespace
}  // namespace vantora::scripture
