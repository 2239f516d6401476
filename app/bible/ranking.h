#pragma once
// Scores how closely each translation's wording of a verse matches a heard
// phrase, weighing each word by how much it tells the translations apart.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/bible/records.h"

namespace vantora::bible {

// The distinct lower-cased words of a text: runs of letters, digits and the
// ASCII apostrophe, apostrophes trimmed from both ends.
std::set<std::string> word_set(std::string_view text);

// Sets every match's score (0..1), or none for all when the phrase has no
// words or there are no matches. The order of the matches is kept.
void rank_verse_translations(std::vector<VerseTranslationMatch>& matches, std::string_view phrase);

}  // namespace vantora::bible
