#include "app/scripture/live/verse_text.h"

#include <algorithm>

#include "app/bible/imported.h"
#include "app/scripture/unicode_text.h"
#include "app/state/app_state.h"
#include "app/state/bible_slots.h"
#include "app/state/imported_slot.h"

namespace vantora::scripture {

std::optional<std::string> verse_text_in_translation(state::AppState& state, const scripture::VerseResult& verse,
                                                     std::string_view code) {
  const auto& r = verse.reference;
  const int64_t first = r.verseStart;
  const int64_t last = std::max(first, r.verseEnd.value_or(first));
  std::string joined;
  auto add = [&](std::string_view text) {
    if (!joined.empty()) joined += ' ';
    joined += text;
  };
  if (bible::is_imported_code(code)) {
    auto book = state::bible_db_display_book_number(state, r.book);
    if (!book || !*book) return std::nullopt;
    // Each number asks for exactly that verse, so a range over a gap in an
    // imported Bible never repeats the verse after the gap.
    for (int64_t n = first; n <= last; ++n) {
      auto text = state::imported_db_display_verse_text(state, code, **book, r.chapter, n);
      if (text && *text && !trim_unicode_space(**text).empty()) add(**text);
    }
  } else {
    // An unknown code reads the KJV column; that text must never pass as
    // another translation's, so a code the file does not hold gives nothing.
    auto known = state::with_bible_db(state, [&](bible::BibleDb& db) -> Result<bool> {
      return bible::effective_translation_code(db, code) == code;
    });
    if (!known || !*known) return std::nullopt;
    auto rows = state::bible_db_display_verse_translations(state, r.book, r.chapter, first, last, code);
    if (rows)
      for (const auto& row : *rows) add(row.text);
  }
  if (trim_unicode_space(joined).empty()) return std::nullopt;
  return joined;
}

}  // namespace vantora::scripture
