/*
 * Runs Bible look-ups by handing a lambda to a slot helper, which supplies the open BibleDb under
 * that slot's lock, and answers a Result that carries both slot and query errors. Reading,
 * detection bounds and export go through with_bible_db, while searches and word counts use two
 * other slots and so wait on different locks. Functions that forward to a sibling take no lock
 * themselves, since the sibling does. The helpers that receive a BibleDb run inside a lock already
 * held and never ask for the slot again.
 */
#include "app/state/bible_slots.h"

#include "app/bible/queries.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"

namespace vantora::state {

using bible::BibleDb;

namespace {
// A bound look-up whose query error means "no bound".
template <class Query>
Result<std::optional<int64_t>> bound_or_none(AppState& state, Query query) {
  // The lambda answers a plain optional, so a failed query cannot leave it as an error. An error
  // from the slot itself still comes back through the outer Result.
  return with_bible_db(state, [&](BibleDb& db) -> std::optional<int64_t> {
    // With a last verse of 31 the answer is 31; a query error or a 0 both become nullopt, and
    // callers cannot tell those two apart.
    auto r = query(db);
    if (!r || *r == 0) return std::nullopt;  // 0: the book or chapter has no verses
    return *r;
  });
}

// Text made up of whitespace alone counts as blank too, because the test runs on the trimmed view.
bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

// Folds ASCII letters only, so "kjv" and "Kjv" match. The length test comes first because the
// three index reads below rely on it.
bool is_kjv_any_case(std::string_view code) {
  if (code.size() != 3) return false;
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return up(code[0]) == 'K' && up(code[1]) == 'J' && up(code[2]) == 'V';
}

// Takes the open handle and not the state, so that the export can call it twice within one hold of
// the lock.
Result<std::string> card_text(BibleDb& db, const VerseCardRef& ref, std::string_view translation) {
  // Verses 16 to 18 are read as a range. An unset last verse, or one equal to or below the first,
  // falls through to the single-verse read.
  if (ref.last_verse && *ref.last_verse > ref.first_verse) {
    // TRY hands a failed range query to the caller, so an error is not mistaken for empty text.
    auto rows = TRY(bible::verse_range(db, ref.book, ref.chapter, ref.first_verse, *ref.last_verse, translation));
    std::string joined;
    for (const auto& v : rows) {
      // The separator goes in only once some text is there, so the result never starts with an
      // added space.
      if (!joined.empty()) joined += ' ';
      joined += v.text;
    }
    return joined;
  }
  auto one = bible::verse_text(db, ref.book, ref.chapter, ref.first_verse, translation);
  // A verse that is not found gives empty text, which the export treats as blank and may replace
  // with the KJV.
  return one ? one->text : std::string();
}
}  // namespace

// The empty work still makes the helper take the lock and open the slot, so an open error reaches
// the caller here.
Result<void> bible_db_open(AppState& state) {
  return with_bible_db(state, [](BibleDb&) {});
}

Result<std::vector<int64_t>> bible_db_chapter_verse_numbers(AppState& state, std::string_view book, int64_t chapter) {
  return with_bible_db(state, [&](BibleDb& db) { return bible::verse_numbers(db, book, chapter); });
}

Result<std::vector<bible::BibleVerse>> bible_db_load_chapter(AppState& state, std::string_view book, int64_t chapter,
                                                             std::string_view translation) {
  return with_bible_db(state, [&](BibleDb& db) { return bible::chapter_verses(db, book, chapter, translation); });
}

// There are three outcomes to handle: an error, a success holding no verse, and a success holding
// the verse.
Result<std::optional<bible::BibleVerse>> bible_db_get_verse_text(AppState& state, std::string_view book,
                                                                 int64_t chapter, int64_t verse,
                                                                 std::string_view translation) {
  return with_bible_db(state, [&](BibleDb& db) { return bible::verse_text(db, book, chapter, verse, translation); });
}

// The bounds go to the query as given, whereas card_text calls the same query only when the last
// verse is above the first.
Result<std::vector<bible::BibleVerse>> bible_db_verse_translations(AppState& state, std::string_view book,
                                                                   int64_t chapter, int64_t first, int64_t last,
                                                                   std::string_view translation) {
  return with_bible_db(state,
                       [&](BibleDb& db) { return bible::verse_range(db, book, chapter, first, last, translation); });
}

// An empty optional inside a successful Result means no number was found, which is distinct from
// an error.
Result<std::optional<int64_t>> bible_db_book_number(AppState& state, std::string_view book) {
  return with_bible_db(state, [&](BibleDb& db) { return bible::book_number_by_name(db, book); });
}

Result<std::vector<std::string>> bible_db_get_books(AppState& state) {
  return with_bible_db(state, [](BibleDb& db) { return bible::book_names(db); });
}

Result<std::vector<int64_t>> bible_db_verse_numbers(AppState& state, std::string_view book, int64_t chapter) {
  return bible_db_chapter_verse_numbers(state, book, chapter);
}

// The translation is part of this query, while bible_db_chapter_verse_numbers passes the book and
// chapter alone.
Result<std::vector<int64_t>> bible_db_verses_with_text(AppState& state, std::string_view book, int64_t chapter,
                                                       std::string_view translation) {
  return with_bible_db(state,
                       [&](BibleDb& db) { return bible::verse_numbers_with_text(db, book, chapter, translation); });
}

Result<std::vector<int64_t>> bible_db_get_chapters(AppState& state, std::string_view book) {
  return with_bible_db(state, [&](BibleDb& db) { return bible::chapter_numbers(db, book); });
}

Result<std::vector<bible::TranslationInfo>> bible_db_list_translations(AppState& state) {
  return with_bible_db(state, [](BibleDb& db) { return bible::list_translations(db); });
}

Result<std::optional<int64_t>> bible_db_display_book_number(AppState& state, std::string_view book) {
  return bible_db_book_number(state, book);
}

Result<std::vector<bible::BibleVerse>> bible_db_display_verse_translations(AppState& state, std::string_view book,
                                                                           int64_t chapter, int64_t first,
                                                                           int64_t last, std::string_view translation) {
  return bible_db_verse_translations(state, book, chapter, first, last, translation);
}

Result<std::optional<int64_t>> bible_db_read_along_last_verse(AppState& state, std::string_view book,
                                                              int64_t chapter) {
  return bound_or_none(state, [&](BibleDb& db) { return bible::last_verse_number(db, book, chapter); });
}

// Shares the read-along look-up, so a change to that bound, or to how it treats errors and 0,
// changes this one too.
Result<std::optional<int64_t>> bible_db_follow_last_verse(AppState& state, std::string_view book, int64_t chapter) {
  return bible_db_read_along_last_verse(state, book, chapter);
}

// Here a 0 from the query means no chapter, and bound_or_none turns it into nullopt just as it
// does for verses.
Result<std::optional<int64_t>> bible_db_live_last_chapter(AppState& state, std::string_view book) {
  return bound_or_none(state, [&](BibleDb& db) { return bible::last_chapter_number(db, book); });
}

Result<VerseCardText> bible_db_social_export_verses(AppState& state, const VerseCardRef& ref, bool imported,
                                                    std::optional<std::string> imported_text) {
  // The return type is spelled out because the lambda answers either a card or an error passed on
  // by TRY. Both look-ups share one hold of the lock.
  return with_bible_db(state, [&](BibleDb& db) -> Result<VerseCardText> {
    // An imported translation is not looked up in the shipped database; an unset text becomes
    // empty and so leads to the KJV attempt.
    std::string text = imported ? imported_text.value_or(std::string()) : TRY(card_text(db, ref, ref.translation));
    // A blank KJV result is returned at once, since asking for the KJV again could not help.
    if (!is_blank(text) || is_kjv_any_case(ref.translation)) return VerseCardText{text, false};
    std::string kjv = TRY(card_text(db, ref, "KJV"));
    if (!is_blank(kjv)) return VerseCardText{kjv, true};
    // The KJV was blank as well, so the first text goes back unchanged and the flag stays false,
    // as no text was replaced.
    return VerseCardText{text, false};
  });
}

Result<std::vector<bible::BibleVerse>> search_bible_db_search_book(AppState& state, std::string_view book_query) {
  return with_search_bible_db(state, [&](BibleDb& db) { return bible::search_book(db, book_query); });
}

Result<std::vector<bible::BibleVerse>> search_bible_db_search_text(AppState& state, std::string_view query,
                                                                   std::string_view translation) {
  return with_search_bible_db(state, [&](BibleDb& db) { return bible::search_text(db, query, translation); });
}

Result<std::vector<bible::BibleVerse>> search_bible_db_search_phrase(AppState& state, std::string_view query,
                                                                     std::string_view translation) {
  return with_search_bible_db(state, [&](BibleDb& db) { return bible::search_phrase(db, query, translation); });
}

// Counting runs on the related-verses slot, so a long count does not hold the lock that reading or
// searching needs.
Result<bible::VerseWordStats> related_bible_db_word_counts(AppState& state, const std::vector<std::string>& words,
                                                           std::string_view translation) {
  return with_related_bible_db(state,
                               [&](BibleDb& db) { return bible::verse_word_frequencies(db, words, translation); });
}

}  // namespace vantora::state
