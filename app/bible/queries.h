#pragma once
// Lookups of the shipped texts by book, chapter and verse, and the list of
// shipped translations. They run on a BibleDb held under its slot's lock.
// A book name that matches no book is never an error (empty, 0 or nothing).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bible/bible_db.h"
#include "app/bible/records.h"
#include "app/shell/error.h"

namespace vantora::bible {

// The codes the translation list offers (compared upper-cased).
bool is_listed_translation_code(std::string_view code);

// The label a verse read for `code` carries: the code as passed, except that
// "WEB" without a WEB column is labelled by what it really reads.
std::string verse_label(const BibleDb& db, std::string_view code);

Result<std::vector<std::string>> book_names(BibleDb& db);
Result<std::vector<int64_t>> chapter_numbers(BibleDb& db, std::string_view book);
Result<std::vector<int64_t>> verse_numbers(BibleDb& db, std::string_view book, int64_t chapter);
Result<std::vector<int64_t>> verse_numbers_with_text(BibleDb& db, std::string_view book, int64_t chapter,
                                                     std::string_view translation);
Result<int64_t> last_chapter_number(BibleDb& db, std::string_view book);
Result<int64_t> last_verse_number(BibleDb& db, std::string_view book, int64_t chapter);
// Never fails: every error answers nothing, as does a blank text.
std::optional<BibleVerse> verse_text(BibleDb& db, std::string_view book, int64_t chapter, int64_t verse,
                                     std::string_view translation);
// Keeps empty and blank texts, skips NULL ones.
Result<std::vector<BibleVerse>> chapter_verses(BibleDb& db, std::string_view book, int64_t chapter,
                                               std::string_view translation);
// Skips NULL and blank texts.
Result<std::vector<BibleVerse>> verse_range(BibleDb& db, std::string_view book, int64_t chapter, int64_t first,
                                            int64_t last, std::string_view translation);
Result<std::vector<TranslationInfo>> list_translations(BibleDb& db);

// Every row of the verses table with a translation's text (nothing where
// the row has none), in book, chapter and verse order: for tables read
// once and kept.
struct NumberedVerse {
  int64_t book_number = 0, chapter = 0, verse = 0;
  std::optional<std::string> text;
};
Result<std::vector<NumberedVerse>> all_verses(BibleDb& db, std::string_view translation);

}  // namespace vantora::bible
