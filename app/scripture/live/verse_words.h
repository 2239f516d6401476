#pragma once
// Every verse of a translation as the words live detection compares with
// what was heard after a reference, read from bible.db and split into words
// once (a few hundred milliseconds, at the start-up warm-up) and kept with
// the open file, so that a final compares its words with a few hundred
// verses in microseconds instead of reading and splitting each again.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/bible/bible_db.h"
#include "app/bible/queries.h"
#include "app/state/app_state.h"

namespace vantora::scripture {

// The heard words after a reference against one verse: the words found in
// the verse in the same order, the words that are not stop words counted
// first.
struct WordsRead {
  size_t words = 0, content = 0;
  size_t in_a_row = 0;  // the longest run of heard words as they stand in the verse
  bool whole = false;   // every word of the verse, one after another
};

// `a` read better than `b`: more words that are not stop words, then more words.
inline bool more_read(const WordsRead& a, const WordsRead& b) {
  return a.content != b.content ? a.content > b.content : a.words > b.words;
}

class VerseWordsTable {
 public:
  // The word number of a word no verse has.
  static constexpr uint32_t NO_WORD = UINT32_MAX;
  struct Verse {
    int64_t number = 0;
    uint32_t first = 0, count = 0;  // its words in the table
    bool blank = false;             // a text of nothing but spaces
    // A bit for each of its words (by word number, several words to a bit):
    // a heard word whose bit is not set is not in the verse.
    uint64_t signature[4] = {0, 0, 0, 0};
  };
  // The words heard, as the table's word numbers (a word no verse has
  // matches none).
  struct Heard {
    std::vector<uint32_t> ids;
    std::vector<bool> stop;
    // Which heard places hold each word, by word number in a small open
    // table (empty when more words were heard than a mask holds), so a
    // verse is read in one pass over its own words.
    struct Slot {
      uint32_t id;
      uint64_t places;
    };
    std::vector<Slot> slots;
    uint64_t stop_places = 0;  // the places of stop words, with the slots
    // The heard places of each word's signature bit, with the slots.
    struct Bit {
      uint32_t bit;
      uint64_t places;
    };
    std::vector<Bit> bits;
  };

  // From every row of one text column (NULL texts kept as rows without text).
  // Nothing once `go_on` (when given, asked every few hundred rows) answers
  // false.
  static std::shared_ptr<const VerseWordsTable> build(const std::vector<bible::NumberedVerse>& rows,
                                                      const std::function<bool()>& go_on = {});

  Heard heard(const std::vector<std::string>& words) const;
  // A word's number, NO_WORD for a word no verse has.
  uint32_t word_number(std::string_view word) const;
  // The verses of a chapter that have a text (blank ones too), in order;
  // empty for a chapter with none.
  std::span<const Verse> chapter(int64_t book_number, int64_t chapter) const;
  // A verse with a text that is not blank.
  const Verse* verse(int64_t book_number, int64_t chapter, int64_t verse) const;
  // The highest chapter number of any row of the book, 0 for none.
  int64_t last_chapter(int64_t book_number) const;
  // The highest verse number of any row of the chapter, 0 for none.
  int64_t last_verse(int64_t book_number, int64_t chapter) const;
  WordsRead read(const Verse& v, const Heard& heard) const;
  // The read where it may be more than `than` (when given): nothing where
  // it is not, found most often from the heard words the verse has at all,
  // without reading their order.
  std::optional<WordsRead> read_beyond(const Verse& v, const Heard& heard, const WordsRead* than) const;

  // A verse in an index of one verse number across the books (of one
  // chapter number) or across the chapters (of one book): the book's or the
  // chapter's number, where the verse is in the table, and its signature, so
  // that a verse whose read cannot win is passed over without leaving the
  // index. After a pause, looking the verse up in each book or chapter
  // costs a cache miss or three each; these lie side by side.
  struct IndexedVerse {
    uint32_t number = 0;  // the book's, or the chapter's
    uint32_t verse = 0;
    uint64_t signature[4] = {0, 0, 0, 0};
  };
  // The verse `verse(book, chapter, verse_number)` finds, for every book that
  // has one, by book number. Nothing where the index does not reach (numbers
  // beyond it, or a table with far numbers): each book is asked then.
  std::optional<std::span<const IndexedVerse>> same_verse_in_books(int64_t chapter, int64_t verse_number) const;
  // Likewise for every chapter of the book that has one, by chapter number.
  std::optional<std::span<const IndexedVerse>> same_verse_in_chapters(int64_t book_number, int64_t verse_number) const;
  const Verse& verse_at(const IndexedVerse& p) const { return verses_[p.verse]; }
  // As `read_beyond`, with the signature's bound taken from the index.
  std::optional<WordsRead> read_beyond(const IndexedVerse& p, const Heard& heard, const WordsRead* than) const;

 private:
  // A final looks up a few hundred verses in tables gone cold since the
  // last: the usual numbers are found by indexing flat arrays, a cache miss
  // or two each, rather than through a hash table's buckets and nodes.
  static constexpr int64_t DENSE_BOOKS = 1024, DENSE_CHAPTERS = 4096;
  struct Chapter {
    uint32_t first = 0, count = 0;  // its verses with a text in `verses_`
    int64_t last_verse = 0;
  };
  struct Book {
    uint32_t first = 0, count = 0;  // its chapters 0 to count - 1 in `chapters_`
    int64_t last_chapter = 0;
  };
  const Chapter* find_chapter(int64_t book_number, int64_t chapter) const;
  void index_verses();
  static bool may_read_more(const uint64_t (&signature)[4], const Heard& heard, const WordsRead& than);
  std::optional<WordsRead> read_words(const Verse& v, const Heard& heard, const WordsRead* than) const;

  // Each word's number, while the table is built.
  std::unordered_map<std::string, uint32_t> ids_;
  // Then the words for the look-ups of heard words, which after a pause
  // find a word in one cache line where a hash map takes two or three: an
  // open table of slots with each word's hash and number and, for a short
  // word, its letters; a longer one is compared in `letters_`.
  struct WordSlot {
    uint32_t id = NO_WORD;
    uint32_t hash = 0;
    uint8_t size = 0;
    char text[7] = {};
  };
  static constexpr size_t SHORT_WORD = sizeof(WordSlot::text);
  std::vector<WordSlot> word_slots_;
  std::string letters_;               // every word's letters, by number
  std::vector<uint32_t> letters_at_;  // where each word starts there, and the end
  void index_words();
  std::vector<uint32_t> words_;
  std::vector<Verse> verses_;
  std::vector<Chapter> chapters_;
  std::vector<Book> books_;  // by book number, below DENSE_BOOKS
  // Numbers beyond the dense ones, which no shipped file has.
  std::map<std::pair<int64_t, int64_t>, Chapter> far_chapters_;
  std::map<int64_t, int64_t> far_last_chapters_;
  // One index: its verses of the first number k and verse number v from
  // starts[k * verses + v] up to the next start, for numbers up to the
  // highest any verse has, below INDEXED_LIMIT.
  static constexpr int64_t INDEXED_LIMIT = 512;
  struct Index {
    std::vector<IndexedVerse> verses;
    std::vector<uint32_t> starts;  // empty: no index
    int64_t firsts = 0, numbers = 0;
    std::optional<std::span<const IndexedVerse>> find(int64_t first, int64_t verse_number) const;
  };
  Index by_chapter_, by_book_;
};

// The table of a translation's column, read and kept on its first use. On a
// BibleDb held under its slot's lock; nothing when the column cannot be read.
std::shared_ptr<const VerseWordsTable> verse_words_table(bible::BibleDb& db, std::string_view translation);
// The table when it has been read already; nothing otherwise (never reads it).
std::shared_ptr<const VerseWordsTable> kept_verse_words_table(const bible::BibleDb& db, std::string_view translation);

// Reads the tables of the KJV and of the translation live detection shows,
// the splitting outside the Bible's lock (the start-up warm-up).
void warm_up_verse_words(vantora::state::AppState& state);

}  // namespace vantora::scripture
