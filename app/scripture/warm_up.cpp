#include "app/scripture/warm_up.h"

#include <fmt/format.h>

#include <mutex>

#include "app/scripture/books.h"
#include "app/scripture/context_finder.h"
#include "app/scripture/continuation.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/navigation.h"
#include "app/scripture/normalize.h"
#include "app/scripture/numbers.h"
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
  // per-thread scratch space are wanted. The flag is looked at between
  // steps: on a busy computer a step may take seconds, and a close must
  // not wait for all of them.
  const std::function<void()> steps[] = {
      [&] { static_cast<void>(parse_utterance_references(s, john_3)); },
      [&] { static_cast<void>(parse_references(s, none, true)); },
      [&] { static_cast<void>(find_references_with_context(s, PreviousReference{"John", 3}, false)); },
      [&] { static_cast<void>(is_trailing_navigation(s, john_3)); },
      [&] { static_cast<void>(navigation_may_continue(s, 10)); },
      [&] { static_cast<void>(ends_waiting_for_count(s)); },
      [&] { static_cast<void>(starts_with_unit_word(s)); },
      [&] { if (starts_with_number("2 is where")) static_cast<void>(ends_with_number_and("Genesis 1 and")); },
      [&] { static_cast<void>(AND_FORM_WHOLE_PATTERN->is_match(trim_unicode_space("Genesis 1 and 2"))); },
      [&] { static_cast<void>(ends_waiting_for_verse("Daniel 11 verse", "32")); },
      [&] { static_cast<void>(has_run_together_number("Mark 135 to 37")); },
      [&] { static_cast<void>(finished_verse_range(s, john_3)); },
      [&] { static_cast<void>(is_bare_number_list("eleven and twelve.", true)); },
      [&] { static_cast<void>(has_chapter_or_list_reference(s, john_3)); },
      [&] { static_cast<void>(find_navigation_command(s, s, john_3)); },
      [&] { static_cast<void>(parse_reference_query(s)); },
      [&] { static_cast<void>(join_split_reference("Let us go to Daniel", "six verse 10", john_3, true)); },
      [&] { static_cast<void>(join_split_reference("Let us go to Daniel 6", "16:1, he said", john_3, true)); },
      [&] { static_cast<void>(mentions_book_in_context("in the Gospel of John, Romans says")); },
      [&] { static_cast<void>(last_reference_in_text(s, john_3)); },
      [&] { static_cast<void>(has_bookless_chapter_verse("six verse 10", john_3)); },
      [&] { static_cast<void>(WHICH_VERSES_PATTERN->is_match(normalize_spoken_numbers(s))); },
      [&] { static_cast<void>(ends_waiting_for_which_verses("Genesis 2 the last")); },
      [&] { static_cast<void>(apply_which_verses("Genesis chapter 2.", "The last five verses.", none)); },
  };
  for (const auto& step : steps) {
    if (!go_on()) return;
    step();
  }
}

}  // namespace vantora::scripture

namespace vantora::scripture {

namespace {

// How sentences lead into a reference and what follows it; ordinary words
// around the names matter as much as the names, since the automata's states
// follow every word read.
constexpr std::string_view LEAD_INS[] = {
    "so turn with me to",
    "let us read together from",
    "open your bibles to",
    "and as it says in",
    "this morning we find in",
    "please look at",
    "our text today is",
    "we read in the book of",
    "the passage comes from",
    "and then",
};
constexpr std::string_view FOLLOWERS[] = {
    "and we will see what it means for us",
    "where the word of god speaks to his people",
    "before we pray together",
    "which tells us that we are loved",
    "if you have your bible with you",
};

// "twenty three", "one hundred nineteen": a number as a preacher says it.
std::string spoken(int64_t n) {
  const auto& units = UNIT_NUMBER_WORDS;  // one .. nineteen
  const auto& tens = TENS_NUMBER_WORDS;   // twenty .. ninety
  std::string out;
  if (n >= 100) {
    out = std::string(units[static_cast<size_t>(n / 100 - 1)].word) + " hundred";
    n %= 100;
    if (n == 0) return out;
    out += ' ';
  }
  if (n < 20) return out + std::string(units[static_cast<size_t>(n - 1)].word);
  out += std::string(tens[static_cast<size_t>(n / 10 - 2)].word);
  if (n % 10) out += " " + std::string(units[static_cast<size_t>(n % 10 - 1)].word);
  return out;
}

}  // namespace

std::vector<std::string> reference_automata_sentences() {
  std::vector<std::string> out;
  size_t k = 0;
  for (const auto& [alias, value] : book_alias_lookup().all_keys) {
    // Numbers spread over what chapters and verses run to, in a fixed order.
    const int64_t chapter = 1 + static_cast<int64_t>((k * 37) % (value.single_chapter ? 1 : 120));
    const int64_t verse = 1 + static_cast<int64_t>((k * 53) % 40);
    const std::string_view lead = LEAD_INS[k % std::size(LEAD_INS)];
    const std::string_view follow = FOLLOWERS[k % std::size(FOLLOWERS)];
    out.push_back(fmt::format("{} {} chapter {} verse {} {}", lead, alias, spoken(chapter), spoken(verse), follow));
    out.push_back(fmt::format("{} {} {} {} {}", LEAD_INS[(k + 3) % std::size(LEAD_INS)], alias, spoken(chapter),
                              spoken(verse + 2), FOLLOWERS[(k + 1) % std::size(FOLLOWERS)]));
    out.push_back(fmt::format("{} {} {}:{} through {} {}", LEAD_INS[(k + 6) % std::size(LEAD_INS)], alias, chapter,
                              verse, verse + 3, FOLLOWERS[(k + 2) % std::size(FOLLOWERS)]));
    ++k;
  }
  return out;
}

void warm_up_reference_automata(const std::function<bool()>& go_on) {
  static std::mutex m;
  static bool done = false;
  std::lock_guard l(m);
  if (done) return;
  // Every pattern's program for finding where a match starts: a pattern
  // the sentences below never match would otherwise build it on the first
  // final that does.
  static size_t next_cell = 0;
  for (const auto& cells = all_pattern_cells(); next_cell < cells.size(); ++next_cell) {
    if (next_cell % 8 == 0 && !go_on()) return;
    cells[next_cell]->get().prepare_match_starts();
  }
  const ReferenceContext none{};
  const ReferenceContext john_3{"John", 3};
  const auto sentences = reference_automata_sentences();
  // Resumed where a stopped walk left off.
  static size_t next = 0;
  for (; next < sentences.size(); ++next) {
    // Asked often: the program's exit waits for the warm-up, and one
    // sentence at the warm-up's low priority on a busy machine may take
    // milliseconds.
    if (next % 8 == 0 && !go_on()) return;
    const std::string& s = sentences[next];
    // The entries a final goes through; their answers are dropped.
    static_cast<void>(find_scripture_references(s, next % 2 ? john_3 : none, false));
    static_cast<void>(parse_references(s, none, false));
    static_cast<void>(find_navigation_command(s, s, john_3));
    // A range said with a colon is a verse list: the list's automata (and
    // the reverse program each builds once, milliseconds of work) are made
    // here, not on the first list a preacher says.
    if (next % 3 == 2) static_cast<void>(find_references_with_context(s, PreviousReference{"John", 3}, false));
  }
  done = true;
}

}  // namespace vantora::scripture
