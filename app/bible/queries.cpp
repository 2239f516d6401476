/*
 * Looks up Bible verses in the database: where a book is given, book_number_by_name first turns
 * its name into a number, and a SELECT on the verses table follows. A translation is one text
 * column of that table, so the functions that take a translation splice the quoted name from col
 * into their SQL. verse_text and verse_range first try the texts that kept_verse_texts holds and
 * run SQL only when it gives none. A failed statement is passed on as an error, except in
 * verse_text, which answers nothing.
 */
#include "app/bible/queries.h"

#include <algorithm>
#include <array>

#include "app/bible/text_case.h"
#include "app/bible/verse_texts.h"
#include "app/shell/text.h"

namespace vantora::bible {

namespace {

// Entries must be upper-case, because is_listed_translation_code upper-cases its argument and
// compares it whole.
constexpr std::array<std::string_view, 8> LISTED_CODES = {"KJV", "ASV", "WEB", "BBE", "YLT", "AKJV", "DARBY", "WEBSTER"};

// A column name cannot be bound like ?1, so it becomes part of the SQL text and has to be quoted:
// a column named o"k text_text would otherwise break the statement.
std::string col(const BibleDb& db, std::string_view translation) {
  return db::quote_identifier(translation_column(db, translation));
}

// Nothing left after the leading spaces: nothing but spaces.
bool is_blank(std::string_view text) { return trim_start_unicode(text).empty(); }

Result<std::vector<int64_t>> int_column(BibleDb& db, const std::string& sql, db::Params params) {
  return db.conn.query_map(sql, params, [](const db::Row& r) { return r.get<int64_t>(0); });
}

// Verse rows (verse number, optional text) in the statement's order.
Result<std::vector<BibleVerse>> verse_rows(BibleDb& db, const std::string& sql, db::Params params,
                                           std::string_view book, int64_t chapter, std::string_view translation,
                                           bool skip_blank) {
  std::vector<BibleVerse> out;
  // Worked out once, since all rows of one call carry the same label.
  std::string label = verse_label(db, translation);
  TRY(db.conn.for_each(sql, params, [&](const db::Row& r) -> Result<void> {
    int64_t verse = TRY(r.get<int64_t>(0));
    auto text = TRY(r.get<std::optional<std::string>>(1));
    // NULL is dropped whatever skip_blank says, and is tested first because is_blank needs a
    // value. The empty return goes on to the next row.
    if (!text || (skip_blank && is_blank(*text))) return {};
    out.push_back(BibleVerse{std::string(book), chapter, verse, std::move(*text), label});
    return {};
  }));
  return out;
}

}  // namespace

bool is_listed_translation_code(std::string_view code) {
  std::string upper = to_upper_full(code);
  for (auto listed : LISTED_CODES)
    if (upper == listed) return true;
  return false;
}

// Only the exact code "WEB" is looked up. "kjv" or an unknown "NIV" keeps its own name even when
// its text is read from kjv_text, so the label alone does not prove which column was used.
std::string verse_label(const BibleDb& db, std::string_view code) {
  if (code == "WEB") return effective_translation_code(db, code);
  return std::string(code);
}

Result<std::vector<std::string>> book_names(BibleDb& db) {
  // Sorted by book number, not by name.
  return db.conn.query_map("SELECT long_name FROM books ORDER BY book_number ASC", {},
                           [](const db::Row& r) { return r.get<std::string>(0); });
}

Result<std::vector<int64_t>> chapter_numbers(BibleDb& db, std::string_view book) {
  auto number = book_number_by_name(db, book);
  if (!number) return std::vector<int64_t>{};
  // The table has a row for each verse, so DISTINCT reduces them to one entry per chapter.
  return int_column(db,
                    "SELECT DISTINCT chapter_number FROM verses WHERE book_number = ?1 ORDER BY chapter_number ASC",
                    {*number});
}

Result<std::vector<int64_t>> verse_numbers(BibleDb& db, std::string_view book, int64_t chapter) {
  auto number = book_number_by_name(db, book);
  if (!number) return std::vector<int64_t>{};
  // The text is not looked at, so a verse whose text is NULL in some translation is still numbered
  // here.
  return int_column(
      db, "SELECT verse_number FROM verses WHERE book_number = ?1 AND chapter_number = ?2 ORDER BY verse_number ASC",
      {*number, chapter});
}

Result<std::vector<int64_t>> verse_numbers_with_text(BibleDb& db, std::string_view book, int64_t chapter,
                                                     std::string_view translation) {
  auto number = book_number_by_name(db, book);
  if (!number) return std::vector<int64_t>{};
  std::string c = col(db, translation);
  // SQLite's TRIM removes spaces only, while is_blank also removes other white space: a verse
  // holding just a tab is listed here, yet verse_text answers nothing for it.
  return int_column(db,
                    "SELECT verse_number FROM verses WHERE book_number = ?1 AND chapter_number = ?2 AND " + c +
                        " IS NOT NULL AND TRIM(" + c + ") != '' ORDER BY verse_number ASC",
                    {*number, chapter});
}

Result<int64_t> last_chapter_number(BibleDb& db, std::string_view book) {
  auto number = book_number_by_name(db, book);
  if (!number) return 0;
  // MAX over no rows still gives one row, holding NULL, so the value is read as an optional and a
  // book without verses ends as 0.
  auto max = TRY(db.conn.query_value<std::optional<int64_t>>(
      "SELECT MAX(chapter_number) FROM verses WHERE book_number = ?1", {*number}));
  return max.value_or(0);
}

Result<int64_t> last_verse_number(BibleDb& db, std::string_view book, int64_t chapter) {
  auto number = book_number_by_name(db, book);
  if (!number) return 0;
  // NULL again stands for no rows, so a chapter without verses gives 0, the same answer as an
  // unknown book.
  auto max = TRY(db.conn.query_value<std::optional<int64_t>>(
      "SELECT MAX(verse_number) FROM verses WHERE book_number = ?1 AND chapter_number = ?2", {*number, chapter}));
  return max.value_or(0);
}

std::optional<BibleVerse> verse_text(BibleDb& db, std::string_view book, int64_t chapter, int64_t verse,
                                     std::string_view translation) {
  auto number = book_number_by_name(db, book);
  if (!number) return std::nullopt;
  // Both ways of reading have to apply the same filter: a missing row, a NULL text and a blank
  // text all answer nothing.
  if (const auto kept = kept_verse_texts(db, translation)) {
    const auto* row = kept->row(*number, chapter, verse);
    if (!row || !row->has_text || row->blank) return std::nullopt;
    return BibleVerse{std::string(book), chapter, verse, std::string(kept->text(*row)), verse_label(db, translation)};
  }
  auto text = db.conn.query_optional(
      "SELECT " + col(db, translation) +
          " AS text FROM verses WHERE book_number = ?1 AND chapter_number = ?2 AND verse_number = ?3",
      {*number, chapter, verse}, [](const db::Row& r) { return r.get<std::optional<std::string>>(0); });
  // Tested from the outside in: the query failed, no row matched, the column is NULL, the text is
  // blank. Each test makes the next dereference valid, so their order matters.
  if (!text || !*text || !**text || is_blank(***text)) return std::nullopt;
  return BibleVerse{std::string(book), chapter, verse, std::move(***text), verse_label(db, translation)};
}

Result<std::vector<BibleVerse>> chapter_verses(BibleDb& db, std::string_view book, int64_t chapter,
                                               std::string_view translation) {
  auto number = book_number_by_name(db, book);
  if (!number) return std::vector<BibleVerse>{};
  // Unlike verse_range, this goes to the database without trying the kept texts.
  return verse_rows(db,
                    "SELECT verse_number AS verse, " + col(db, translation) +
                        " AS text FROM verses WHERE book_number = ?1 AND chapter_number = ?2 ORDER BY verse_number ASC",
                    {*number, chapter}, book, chapter, translation, false);
}

Result<std::vector<BibleVerse>> verse_range(BibleDb& db, std::string_view book, int64_t chapter, int64_t first,
                                            int64_t last, std::string_view translation) {
  auto number = book_number_by_name(db, book);
  if (!number) return std::vector<BibleVerse>{};
  if (const auto kept = kept_verse_texts(db, translation)) {
    std::vector<BibleVerse> out;
    const std::string label = verse_label(db, translation);
    const auto rows = kept->chapter(*number, chapter);
    // The binary search needs the chapter's rows sorted by verse. It finds the first verse not
    // below first, so that verse need not exist: with verses 1, 3 and 5 and a range of 2 to 4, it
    // starts at 3 and the loop stops at 5.
    auto it = std::lower_bound(rows.begin(), rows.end(), first,
                               [](const VerseTexts::Row& r, int64_t n) { return r.verse < n; });
    // With first above last, such as 6 to 1, the row found is already past last and the result is
    // empty.
    for (; it != rows.end() && it->verse <= last; ++it)
      if (it->has_text && !it->blank) out.push_back({std::string(book), chapter, it->verse, std::string(kept->text(*it)), label});
    return out;
  }
  // Both bounds are inclusive, and passing true drops blank texts, to match the loop above.
  return verse_rows(db,
                    "SELECT verse_number AS verse, " + col(db, translation) +
                        " AS text FROM verses WHERE book_number = ?1 AND chapter_number = ?2 AND verse_number >= ?3"
                        " AND verse_number <= ?4 ORDER BY verse_number ASC",
                    {*number, chapter, first, last}, book, chapter, translation, true);
}

Result<std::vector<NumberedVerse>> all_verses(BibleDb& db, std::string_view translation) {
  std::vector<NumberedVerse> out;
  TRY(db.conn.for_each("SELECT book_number, chapter_number, verse_number, " + col(db, translation) +
                           " FROM verses ORDER BY book_number, chapter_number, verse_number",
                       {}, [&](const db::Row& r) -> Result<void> {
                         NumberedVerse v;
                         v.book_number = TRY(r.get<int64_t>(0));
                         v.chapter = TRY(r.get<int64_t>(1));
                         v.verse = TRY(r.get<int64_t>(2));
                         // A NULL becomes an unset optional and the row stays, where verse_rows
                         // would drop it.
                         v.text = TRY(r.get<std::optional<std::string>>(3));
                         out.push_back(std::move(v));
                         return {};
                       }));
  return out;
}

Result<std::vector<TranslationInfo>> list_translations(BibleDb& db) {
  auto rows = TRY(db.conn.query_map(
      "SELECT code, full_name, api_bible_id, is_bundled, is_cached, sort_order FROM translations"
      " ORDER BY sort_order ASC",
      {}, [](const db::Row& r) -> Result<TranslationInfo> {
        TranslationInfo t;
        t.code = TRY(r.get<std::string>(0));
        t.full_name = TRY(r.get<std::string>(1));
        t.api_bible_id = TRY(r.get<std::optional<std::string>>(2));
        // The flags are stored as integers, and no value but 1 reads as true. is_imported and
        // abbreviation are not queried and keep their defaults.
        t.is_bundled = TRY(r.get<int64_t>(3)) == 1;
        t.is_cached = TRY(r.get<int64_t>(4)) == 1;
        t.sort_order = TRY(r.get<int64_t>(5));
        return t;
      }));
  // No "WEB" entry is made up from another translation: WEB is offered only
  // when the file has its own WEB text.
  std::vector<TranslationInfo> listed;
  // Filtering after the query keeps the sort order. The check does not change the code, so a
  // stored "kjv" passes and stays lower-case.
  for (auto& t : rows)
    if (is_listed_translation_code(t.code)) listed.push_back(std::move(t));
  return listed;
}

}  // namespace vantora::bible
