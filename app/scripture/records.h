#pragma once
// The verse and reference records that carry a heard reference to the
// operator and the displays, with their one JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.h"

namespace vantora::scripture {

// One reference found in text.
struct ScriptureReference {
  std::string book;  // canonical name (book_names.h)
  int64_t chapter = 0;
  int64_t verseStart = 0;
  std::optional<int64_t> verseEnd;
  double confidence = 0;  // always finite when the parser made it
  std::string raw;        // the normalised text it was read from
  std::optional<bool> invalidChapter;
  std::optional<bool> isFuzzyMatch;
  std::optional<std::string> matchedInput;
  std::optional<bool> isRelative;

  bool operator==(const ScriptureReference&) const = default;
};

struct RangeVerse {
  int64_t verse = 0;
  std::string text;
  bool operator==(const RangeVerse&) const = default;
};

// A resolved verse or range as shown.
struct VerseResult {
  std::string id;
  ScriptureReference reference;
  std::string text;
  std::string translation;
  std::optional<std::string> translationLabel;
  int64_t timestamp = 0;
  std::optional<std::vector<RangeVerse>> rangeVerses;
  std::optional<std::string> secondaryText;
  std::optional<std::string> secondaryTranslation;
  std::optional<std::string> secondaryTranslationLabel;
  std::optional<std::string> secondaryLayout;
  std::optional<bool> suggestOnly;
  // Verses of the range that the chosen (imported) Bible does not have.
  std::optional<std::vector<int64_t>> missingVerses;
  bool operator==(const VerseResult&) const = default;
};

// The short reference a related verse carries (written only).
struct RelatedReference {
  std::string book;
  int64_t chapter = 0;
  int64_t verseStart = 0;
  double confidence = 0;
  std::string raw;
};

// The passage live detection follows (written only).
struct FollowPassage {
  std::string label;
  std::string book;
  int64_t chapter = 0;
  std::vector<int64_t> verses;
  std::optional<uint64_t> index;
  std::vector<RangeVerse> queue;
  std::string translation;
  std::optional<std::string> shownBy;
  bool following = false;
};

// A heard reference that does not exist (written only).
struct InvalidReference {
  std::string reference;
  std::string reason;
  std::optional<std::string> suggestion;
};

VANTORA_RECORD(ScriptureReference);
VANTORA_RECORD(RangeVerse);
VANTORA_RECORD(VerseResult);
VANTORA_RECORD(RelatedReference);
VANTORA_RECORD(FollowPassage);
VANTORA_RECORD(InvalidReference);

// A verse's JSON text as records::to_json writes it, byte for byte, written
// straight: each verse live detection puts up is written on the way to the
// screen. `well_formed`, when given, is set where every text in it is
// well-formed UTF-8, and the text is then JSON as it stands.
std::string verse_result_json(const VerseResult& v, bool* well_formed = nullptr);

}  // namespace vantora::scripture
