#include "app/scripture/warm_up.h"

#include "app/scripture/books.h"
#include "app/scripture/context_finder.h"
#include "app/scripture/continuation.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/navigation.h"
#include "app/scripture/normalize.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/scripture_samples.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/utterance.h"

namespace vantora::scripture {

void warm_up_scripture_parser(const std::function<bool()>& go_on) {
  book_alias_lookup();
  for (const PatternCell* cell : all_pattern_cells()) {
    if (!go_on()) return;
    cell->get();
  }
  if (!go_on()) return;
  navigation_patterns();
  if (!go_on()) return;

  const std::string_view s = WARM_UP_MAIN_SAMPLE;
  const ReferenceContext john_3{"John", 3};
  const ReferenceContext none{};
  // Every result is dropped: only the built patterns and the engines'
  // per-thread scratch space are wanted.
  static_cast<void>(parse_utterance_references(s, john_3));
  static_cast<void>(parse_references(s, none, true));
  static_cast<void>(find_references_with_context(s, PreviousReference{"John", 3}, false));
  static_cast<void>(is_trailing_navigation(s, john_3));
  static_cast<void>(navigation_may_continue(s, 10));
  static_cast<void>(ends_waiting_for_count(s));
  static_cast<void>(starts_with_unit_word(s));
  if (starts_with_number("2 is where")) static_cast<void>(ends_with_number_and("Genesis 1 and"));
  static_cast<void>(AND_FORM_WHOLE_PATTERN->is_match(trim_unicode_space("Genesis 1 and 2")));
  static_cast<void>(ends_waiting_for_verse("Daniel 11 verse", "32"));
  static_cast<void>(has_run_together_number("Mark 135 to 37"));
  static_cast<void>(finished_verse_range(s, john_3));
  static_cast<void>(is_bare_number_list("eleven and twelve.", true));
  static_cast<void>(has_chapter_or_list_reference(s, john_3));
  static_cast<void>(find_navigation_command(s, s, john_3));
  static_cast<void>(parse_reference_query(s));
  static_cast<void>(join_split_reference("Let us go to Daniel", "six verse 10", john_3, true));
  static_cast<void>(join_split_reference("Let us go to Daniel 6", "16:1, he said", john_3, true));
  static_cast<void>(mentions_book_in_context("in the Gospel of John, Romans says"));
  static_cast<void>(last_reference_in_text(s, john_3));
  static_cast<void>(has_bookless_chapter_verse("six verse 10", john_3));
  static_cast<void>(WHICH_VERSES_PATTERN->is_match(normalize_spoken_numbers(s)));
  static_cast<void>(ends_waiting_for_which_verses("Genesis 2 the last"));
  static_cast<void>(apply_which_verses("Genesis chapter 2.", "The last five verses.", none));
}

}  // namespace vantora::scripture
