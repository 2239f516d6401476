#pragma once
// Tests on the edges of utterances: whether one waits for its next words,
// whether the next segment continues or completes it, references split over
// two segments, and verse ranges finished in the next breath.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/scripture/finder.h"
#include "app/scripture/records.h"

namespace vantora::scripture {

// ---- continuation tests ---------------------------------------------------

enum class BareListState { Complete = 0, Open = 1, NotAList = 2 };

bool ends_with_sentence_end(std::string_view text);
bool is_unit_word(std::string_view cleaned_word);
bool starts_with_number(std::string_view text);
bool starts_with_unit_word(std::string_view text);
bool is_which_verses_fragment(std::string_view text);
BareListState is_bare_number_list(std::string_view text, bool final);
bool ends_with_number_and(std::string_view text);
bool ends_waiting_for_which_verses(std::string_view text);
bool ends_with_which_verses_reference(std::string_view text);
// The text ends on "verse", "chapter", ... with its number still to come
// ("... romans chapter eight verse").
bool ends_before_its_number(std::string_view text);
bool ends_waiting_for_verse(std::string_view previous, std::string_view next);
bool ends_waiting_for_count(std::string_view text);
std::optional<ScriptureReference> reference_at_text_end(std::string_view text, const ReferenceContext& context);
bool continues_previous_utterance(std::string_view previous, std::string_view next, bool final);
bool continues_previous_interim(std::string_view previous_final, std::string_view interim);
// (chapter, verse) of the last reference when its book was not heard.
std::optional<std::pair<int64_t, int64_t>> last_reference_in_text(std::string_view text,
                                                                  const ReferenceContext& context);

// ---- split and completed references ---------------------------------------

struct NumberContinuation {
  std::string text;   // previous + " " + the new text from its first number
  size_t offset = 0;  // where that part of the new text begins
};

std::optional<NumberContinuation> join_number_continuation(std::string_view previous, std::string_view next,
                                                           bool allow_after_sentence_end);
std::optional<size_t> completes_previous_reference(std::string_view previous, std::string_view next);
std::optional<std::vector<ScriptureReference>> join_split_reference(std::string_view previous,
                                                                    std::string_view next,
                                                                    const ReferenceContext& context, bool final);
std::optional<std::string> join_with_previous_final(std::string_view previous, std::string_view next, bool final);
std::optional<std::vector<ScriptureReference>> parse_prefixed_reference(std::string_view previous,
                                                                        std::string_view next,
                                                                        const ReferenceContext& context);
std::optional<std::vector<ScriptureReference>> apply_which_verses(std::string_view previous,
                                                                  std::string_view next,
                                                                  const ReferenceContext& context);
bool continues_with_which_verses(std::string_view previous, std::string_view next);

// ---- verse ranges across utterances ---------------------------------------

struct RangeContinuation {
  std::string text;
  std::string book;
  int64_t chapter = 0;
  uint64_t verse_start = 0;
  int64_t verse_end = 0;
  bool punctuated = false;
};

std::optional<RangeContinuation> continue_verse_range(std::string_view previous, std::string_view next);
std::optional<ScriptureReference> confirm_verse_range(std::string_view previous, std::string_view next);
std::optional<ScriptureReference> finished_verse_range(std::string_view text, const ReferenceContext& context);
bool has_run_together_number(std::string_view text);

// The single verse a text ends on (only punctuation after it), with its span
// in the normalised text; chapters alone, ranges and verses heard without a
// book do not count.
struct VerseAtEnd {
  ScriptureReference reference;
  std::string normalized;
  size_t start = 0;  // where the book's name begins in `normalized`
};
std::optional<VerseAtEnd> verse_at_text_end(std::string_view text);

// The previous text ends on one verse ("let's read Numbers 6:24") and the
// next opens with a range word, alone or with its number ("through", "to
// 26"): the next words finish a range.
bool continues_verse_range(std::string_view previous, std::string_view next);
// The text ends on a single verse and a range word ("... 6:24 through").
bool ends_with_range_word(std::string_view text);

// The range the text makes of the verse the previous final ended on:
// "through 26" after "... Numbers 6:24" is Numbers 6:24-26. The end must be
// past the first verse and in the chapter, and a number that more words
// could still lengthen ("through twenty") at the very end is not taken yet.
std::optional<ScriptureReference> find_relative_reference(std::string_view previous_final, std::string_view text);

// The context and the text to read together when the text finishes the
// verse the context ended on: the context with that verse written as
// "Book C:V", then the text ("let's read Numbers 6:24 through 26.").
std::optional<std::string> find_trailing_book_verse(std::string_view context, std::string_view text);

}  // namespace vantora::scripture
