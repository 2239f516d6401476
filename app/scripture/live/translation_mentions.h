#pragma once
// Finds where the preacher names a Bible translation in one utterance, and
// how strongly: a request to switch, an attribution, or a bare mention.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/live/text_pattern.h"

namespace vantora::scripture {

struct TranslationMatcher {
  std::string code;
  std::vector<TextPattern> patterns;
  std::vector<std::pair<TextPattern, bool>> suffix_patterns;  // (pattern, strong)
  std::vector<std::string> name_words;
};

struct TranslationMention {
  std::string code;
  size_t start = 0;
  size_t end = 0;
  uint8_t strength = 0;  // 2 request, 1 attribution, 0 bare mention
  bool operator==(const TranslationMention&) const = default;
};

struct ImportedTranslationName {
  std::string code;  // "IMP_…"
  std::string full_name;
  std::optional<std::string> abbreviation;
};

// The eight built-in translations, built once.
const std::vector<TranslationMatcher>& shipped_translations();

// Matchers for the imported translations, in list order; a translation that
// yields no pattern gets no matcher.
std::vector<TranslationMatcher> build_translation_matchers(const std::vector<ImportedTranslationName>& translations);

// Nothing means undecided: an interim whose words could still grow into a
// longer name or whose phrase after the name is not heard yet. Finals always
// decide. `start` is a byte offset on a character boundary.
std::optional<std::vector<TranslationMention>> find_translation_mentions(
    const std::vector<TranslationMatcher>& imported, std::string_view text, bool is_final, size_t start = 0);

bool attribution_follows(const TranslationMatcher& matcher, std::string_view spoken, std::string_view rest,
                         bool is_final);

// Words of a text: split at every character that is neither a letter or digit
// nor "'", lower-cased.
std::vector<std::string> mention_words(std::string_view text);

}  // namespace vantora::scripture
