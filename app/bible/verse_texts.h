#pragma once
// Every row of one text column held in memory once it has been read for a
// table kept with the open file, so that a verse or a range is answered
// without a query: the texts sit side by side in one buffer, the rows of a
// chapter in verse order.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/bible/bible_db.h"
#include "app/bible/queries.h"

namespace vantora::bible {

class VerseTexts {
 public:
  struct Row {
    int64_t verse = 0;
    uint32_t first = 0, size = 0;  // its text in the buffer
    bool has_text = false;         // NULL texts are rows without one
    bool blank = false;            // a text of nothing but spaces
  };
  // From every row of the column, in any order. Nothing when two rows share
  // a book, chapter and verse: which of them a query answers is not known.
  static std::shared_ptr<const VerseTexts> build(const std::vector<NumberedVerse>& rows);

  // The rows of a chapter in verse order; empty for a chapter with none.
  std::span<const Row> chapter(int64_t book_number, int64_t chapter) const;
  const Row* row(int64_t book_number, int64_t chapter, int64_t verse) const;
  std::string_view text(const Row& r) const { return std::string_view(buffer_).substr(r.first, r.size); }

 private:
  static uint64_t key(int64_t book_number, int64_t chapter) {
    return (static_cast<uint64_t>(book_number) << 32) ^ static_cast<uint64_t>(chapter);
  }
  std::string buffer_;
  std::vector<Row> rows_;
  // Chapter → its rows [first, first + count) in `rows_`.
  std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> chapters_;
};

// Keeps the texts of a translation's column with the open file (the first
// kept stays); the look-ups of queries.h answer from them from then on.
void keep_verse_texts(BibleDb& db, std::string_view translation, std::shared_ptr<const VerseTexts> texts);
// The texts when they have been kept; nothing otherwise (never reads them).
std::shared_ptr<const VerseTexts> kept_verse_texts(const BibleDb& db, std::string_view translation);

}  // namespace vantora::bible
