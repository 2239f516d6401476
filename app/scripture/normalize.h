#pragma once
// The canonical form every reference pattern is written against: clean
// punctuation, no hesitations, singular "verse", spoken numbers of two and
// three words as digits; and the fast rewrite of "Romans 8 chapter 28 ..."
// into "Romans 8:28 ...".
#include <string>
#include <string_view>

namespace vantora::scripture {

std::string normalize_spoken_numbers(std::string_view text);

std::string rewrite_spoken_references(std::string_view text);

}  // namespace vantora::scripture
