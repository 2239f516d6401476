#pragma once
// The spoken switch of translation: decides when a translation named by the
// preacher becomes the one in use, and how an interim switch is confirmed,
// replaced or taken back by the final text of the same utterance.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/live/translation_mentions.h"

namespace vantora::scripture {

struct PendingTranslationSwitch {
  std::string target;
  std::string previous;
  std::optional<std::string> previous_shown;
  size_t mention_end = 0;
};

struct TranslationDetector {
  static constexpr const char* LOCK_NAME = "translation detector";
  std::string current = "KJV";
  std::vector<TranslationMatcher> matchers;  // imported translations
  std::optional<std::string> shown_translation;
  std::optional<std::string> show_translation;
  std::optional<PendingTranslationSwitch> pending;
  uint64_t quiet_until_ms = 0;
};

inline constexpr uint64_t TRANSLATION_QUIET_MS = 5000;

// The strongest mention: higher strength, then later end, then earlier start,
// then later in the list.
std::optional<TranslationMention> best_translation_mention(const std::vector<TranslationMention>& mentions);

void set_imported_translations(TranslationDetector& d, const std::vector<ImportedTranslationName>& translations);
std::optional<std::string> detect_translation_switch_final(TranslationDetector& d, std::string_view text,
                                                           uint64_t now_ms);
std::optional<std::string> detect_translation_switch_interim(TranslationDetector& d, std::string_view text,
                                                             uint64_t now_ms);
void clear_translation_pending(TranslationDetector& d);

}  // namespace vantora::scripture
