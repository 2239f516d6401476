#pragma once
// The references an utterance names by itself, with two flags that tell live
// detection whether the next words may still change the last one.
#include <string_view>
#include <vector>

#include "app/scripture/finder.h"
#include "app/scripture/records.h"

namespace vantora::scripture {

struct UtteranceReferences {
  std::vector<ScriptureReference> references;
  // Beside each reference: it names a chapter and no verse ("Isaiah 26").
  std::vector<bool> chapter_only;
  // Beside each reference: a verse whose chapter nobody named (see
  // ParsedReference::chapter_unnamed).
  std::vector<bool> chapter_unnamed;
  // Beside each reference: words stand between its book and its chapter
  // (ParsedReference::book_apart).
  std::vector<bool> book_apart;
  bool last_may_continue = false;
  bool open_relative_verse = false;
  // Nothing but punctuation and connector words ("and", "verse") follows
  // the last reference: the words that complete it ("through 18", "and
  // 20") may still be on their way.
  bool last_ends_text = false;
  // What follows the last reference says the recogniser has not settled
  // the words yet: numbers that join it to nothing ("verse 20, 17"), or one
  // word looping ("Psalm, Psalm, Psalm,").
  bool last_unsettled = false;
};

UtteranceReferences parse_utterance_references(std::string_view text, const ReferenceContext& context);

}  // namespace vantora::scripture
