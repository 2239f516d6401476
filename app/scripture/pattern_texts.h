#pragma once
// Every pattern of the reference parser, each in its own process-wide cell:
// the text is assembled from its named pieces and compiled on first read;
// every later reader, on any thread, gets the same compiled pattern.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/pattern_engine.h"

namespace vantora::scripture {

class PatternCell {
 public:
  constexpr PatternCell(const char* name, const char* text) : name_(name), text_(text) {}
  PatternCell(const PatternCell&) = delete;
  PatternCell& operator=(const PatternCell&) = delete;

  const ScripturePattern& get() const;
  const ScripturePattern& operator*() const { return get(); }
  const ScripturePattern* operator->() const { return &get(); }
  bool is_built() const;

  std::string_view name() const { return name_; }
  // The pattern text with every {PIECE} inserted.
  std::string text() const;
  // A new compilation of the same pattern, outside the cell (benchmarks).
  std::unique_ptr<ScripturePattern> compile_fresh() const;

 private:
  const char* name_;
  const char* text_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<ScripturePattern> compiled_;
  mutable std::atomic<bool> built_{false};
};

// The text of a named piece ("PLAIN_NUMBER", "BOOK_ALTERNATION", ...) with
// its own pieces inserted; panics on an unknown name.
std::string pattern_piece(std::string_view name);

// Where a lead-in (LEAD_IN_PHRASES) to a book name at `pos` in ASCII text can
// begin at the earliest: the start of the word as many words back as a
// lead-in can take, or of the text.
size_t lead_in_bound(std::string_view text, size_t pos);

// Replaces each "{NAME}" (capitals and "_", two characters or more) by the
// piece of that name; braces with digits ("{0,8}") and "\p{L}" stay.
std::string expand_pattern_pieces(std::string_view text);

// The text given to the backtracking engine for a pattern template: the
// book alternation defined once and called where it stands; empty when the
// template holds no book alternation.
std::string backtracking_text_for(std::string_view pattern_template);

// The piece texts that other code builds patterns from.
std::string which_verses_pattern_text();
std::string and_form_pattern_text();

extern const PatternCell BOOK_CHAPTER_COLON_VERSE_PATTERN;
extern const PatternCell BOOK_CHAPTER_VERSE_PATTERN;
extern const PatternCell BOOK_CHAPTER_VERSE_WORD_PATTERN;
extern const PatternCell BOOK_WORDS_CHAPTER_VERSE_PATTERN;
extern const PatternCell BOOK_VERSE_PATTERN;
extern const PatternCell AND_FORM_PATTERN;
extern const PatternCell AND_FORM_WHOLE_PATTERN;
extern const PatternCell BOOK_CHAPTER_WORD_VERSE_PATTERN;
extern const PatternCell BOOK_CHAPTER_ONLY_PATTERN;
extern const PatternCell CHAPTER_VERSE_PATTERN;
// "19 verse 12": a chapter and verse whose book was not heard at all.
extern const PatternCell NUMBER_VERSE_PATTERN;
extern const PatternCell VERSE_ONLY_PATTERN;
extern const PatternCell WHICH_VERSES_PATTERN;
extern const PatternCell BOOK_CHAPTER_WHICH_VERSES_PATTERN;
extern const PatternCell WHICH_VERSES_OF_BOOK_PATTERN;
extern const PatternCell BOOK_CHAPTER_WHICH_AT_END_PATTERN;
extern const PatternCell FIRST_LAST_VERSES_COUNTED_PATTERN;
extern const PatternCell FIRST_LAST_VERSES_PATTERN;
extern const PatternCell VERSES_WORD_PATTERN;
extern const PatternCell BUT_ONE_PATTERN;
extern const PatternCell VERSE_LIST_PATTERN;
extern const PatternCell VERSE_RANGE_ITEM_PATTERN;
extern const PatternCell LIST_TAIL_PATTERN;
extern const PatternCell COMMA_ONLY_PATTERN;
extern const PatternCell VERSE_WORD_PATTERN;
extern const PatternCell CHAPTER_WORD_PATTERN;
extern const PatternCell END_OF_CHAPTER_PATTERN;
extern const PatternCell BOOK_CHAPTER_COLON_AT_END_PATTERN;
extern const PatternCell VERSES_OF_BOOK_PATTERN;
extern const PatternCell VERSES_THEN_PREPOSITION_AT_END_PATTERN;
extern const PatternCell RANGE_END_START_PATTERN;
extern const PatternCell RANGE_CONTINUATION_PATTERN;
extern const PatternCell RUN_TOGETHER_RANGE_PATTERN;
extern const PatternCell NUMBER_DASH_NUMBER_PATTERN;
extern const PatternCell NUMBER_ONLY_PATTERN;
extern const PatternCell NUMBER_ONLY_LIST_PATTERN;
extern const PatternCell BARE_NUMBER_UTTERANCE_PATTERN;
extern const PatternCell BOOK_AFTER_PREPOSITION_PATTERN;
extern const PatternCell BOOK_SPEAKS_PATTERN;
extern const PatternCell PREPOSITION_BOOK_PATTERN;
extern const PatternCell PREPOSITION_BOOK_START_PATTERN;
extern const PatternCell BOOK_MENTION_PATTERN;
extern const PatternCell BOOK_AT_END_PATTERN;
extern const PatternCell DANGLING_PREPOSITION_PATTERN;
extern const PatternCell OF_THE_NTH_CHAPTER_PATTERN;
extern const PatternCell CHAPTER_OR_DIGIT_NEXT_PATTERN;
extern const PatternCell REFERENCE_END_PATTERN;
extern const PatternCell PRONOUN_FOLLOWS_PATTERN;
extern const PatternCell ORDINAL_AT_END_PATTERN;
extern const PatternCell BOOK_CHAPTER_VERSE_AT_END_PATTERN;
extern const PatternCell BOOK_CHAPTER_AT_END_PATTERN;
extern const PatternCell CHAPTER_COLON_VERSE_START_PATTERN;
extern const PatternCell BOOK_CHAPTER_AND_AT_END_PATTERN;
extern const PatternCell CHAPTER_AT_END_PATTERN;
extern const PatternCell CHAPTER_NUMBER_AT_END_PATTERN;
extern const PatternCell CHAPTER_AT_END_WITH_BOOK_PATTERN;
extern const PatternCell COLON_DIGIT_START_PATTERN;
extern const PatternCell AND_VERSE_AFTER_PATTERN;
extern const PatternCell CHAPTER_LIST_NEXT_PATTERN;
extern const PatternCell CHAPTER_VERSE_AFTER_COMMA_PATTERN;
extern const PatternCell VERSE_SAID_APART_PATTERN;
extern const PatternCell BOOK_WORD_PATTERN;
// A lead-in (LEAD_IN_PHRASES) that ends the text: where one before a book
// name begins.
extern const PatternCell LEAD_IN_AT_END_PATTERN;
extern const PatternCell NUMBER_AFTER_BOOK_PATTERN;
extern const PatternCell TYPED_CROSS_CHAPTER_PATTERN;
extern const PatternCell TENS_UNITS_PATTERN;
extern const PatternCell ONE_TENS_UNITS_PATTERN;
extern const PatternCell HUNDREDS_PATTERN;
extern const PatternCell CHAPTERS_AND_PATTERN;
extern const PatternCell CHAPTERS_WORD_PATTERN;
extern const PatternCell MULTIPLE_SPACES_PATTERN;
extern const PatternCell NEXT_VERSE_NAVIGATION;
extern const PatternCell NEXT_ONE_COMMAND;
extern const PatternCell PREVIOUS_VERSE_NAVIGATION;
extern const PatternCell GO_BACK_COMMAND;
extern const PatternCell VERSE_NAVIGATION;
extern const PatternCell NEXT_CHAPTER_NAVIGATION;
extern const PatternCell PREVIOUS_CHAPTER_NAVIGATION;
extern const PatternCell CHAPTER_NAVIGATION;
extern const PatternCell CHAPTER_COMMAND;
extern const PatternCell GO_TO_NUMBER_NAVIGATION;
extern const PatternCell BACK_TO_NUMBER_COMMAND;
extern const PatternCell CLEANUP_POSSESSIVE_PATTERN;
extern const PatternCell CLEANUP_APOSTROPHE_PATTERN;
extern const PatternCell CLEANUP_DOUBLE_QUOTE_PATTERN;
extern const PatternCell CLEANUP_DASH_PATTERN;
extern const PatternCell HESITATION_PATTERN;
extern const PatternCell PLURAL_VERSES_PATTERN;
extern const PatternCell NUMBER_VERSUS_NUMBER_PATTERN;
extern const PatternCell CHAPTER_VERSE_IN_RANGE_PATTERN;
extern const PatternCell CHAPTER_NUMBER_WORD_PATTERN;
extern const PatternCell VERSE_NUMBER_WORD_PATTERN;

// Every cell above, in declaration order.
const std::vector<const PatternCell*>& all_pattern_cells();

// The eleven navigation patterns, compiled together, in slot order.
const std::vector<const PatternCell*>& navigation_patterns();

// The number-only check used by the bare-number-list test.
inline const ScripturePattern& number_only_pattern_for_lists() { return NUMBER_ONLY_LIST_PATTERN.get(); }
inline const ScripturePattern& number_dash_number_pattern() { return NUMBER_DASH_NUMBER_PATTERN.get(); }

}  // namespace vantora::scripture
