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
  bool last_may_continue = false;
  bool open_relative_verse = false;
};

UtteranceReferences parse_utterance_references(std::string_view text, const ReferenceContext& context);

}  // namespace vantora::scripture
