#pragma once
// The canonical form every reference pattern is written against: clean
// punctuation, no hesitations, singular "verse", spoken numbers of two and
// three words as digits; and the fast rewrite of "Romans 8 chapter 28 ..."
// into "Romans 8:28 ...".
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/pattern_engine.h"

namespace vantora::scripture {

std::string normalize_spoken_numbers(std::string_view text);

// The ordered clean-up of transcribed speech: quotes and dashes unified,
// fillers and possessive endings dropped, "verses" and the spoken "number"
// reduced. Built once; normalize_spoken_numbers applies the list with two
// rewrites of its own between the fifth rule and the sixth.
struct CleanupRule {
  const ScripturePattern* pattern;
  std::string_view replacement;  // "$1" stands for the first group
};
const std::vector<CleanupRule>& transcript_cleanup_rules();
// Every non-overlapping match replaced, left to right.
std::string apply_cleanup_rule(const CleanupRule& rule, std::string_view text);

std::string rewrite_spoken_references(std::string_view text);

// A word a recogniser writes for a number it heard ("want", "for", "sex"),
// lower case: read as that number where only a reference's number can stand.
bool is_heard_number_homophone(std::string_view lowered);

// A book's name that is an everyday word too ("job", "acts", "psalms"),
// lower case: the recogniser writes it for other words.
bool is_everyday_book_word(std::string_view lowered);

// At least one character, every one an ASCII digit.
bool is_digits(std::string_view w);

// A number word or a run of digits, lower case: a number as said or typed.
bool is_said_number(std::string_view lowered);

}  // namespace vantora::scripture
