#pragma once
// Partial re-hearing: a reference that stands where a verse already put up in
// the current sentence stood, but says less ("John 3:1" heard again for the
// John 3:16 already shown, before the engine caught the whole number).
#include <cstdint>
#include <string>
#include <vector>

#include "app/scripture/finder.h"
#include "app/scripture/records.h"

namespace vantora::scripture {

struct SentenceShownVerse {
  std::string key;  // "<book>:<chapter>:<verse>[-<end>]"
  std::string book;
  uint64_t chapter = 0;
  uint64_t verse = 0;
};

bool number_is_partial(int64_t a, int64_t b);
bool shown_among_references(const SentenceShownVerse& item, const std::vector<ScriptureReference>& references);
bool is_partial_rehearing(const std::vector<SentenceShownVerse>& shown,
                          const std::vector<ScriptureReference>& references, const ScriptureReference& new_reference,
                          const ReferenceContext& context);

// The live key of a reference: "<book>:<chapter>:<verseStart>[-<verseEnd>]".
std::string reference_key(const ScriptureReference& r);

}  // namespace vantora::scripture
