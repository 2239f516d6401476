#pragma once
// "Book C:V" with "-E" when the reference has an end: how the parser's
// tests write what they expect.
#include <string>

#include "app/scripture/records.h"

namespace vantora::scripture {

inline std::string label(const ScriptureReference& r) {
  std::string s = r.book + " " + std::to_string(r.chapter) + ":" + std::to_string(r.verseStart);
  if (r.verseEnd) s += "-" + std::to_string(*r.verseEnd);
  return s;
}

}  // namespace vantora::scripture
