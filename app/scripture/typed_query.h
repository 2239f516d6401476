#pragma once
// References an operator types into the search box: "Joh 3:16", "Revel
// 3:20", "Genesis", "rom 8:28-30,35; Ps 23", "John 3:16-4:2".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/records.h"

namespace vantora::scripture {

struct TypedQuery {
  // In the order typed; a range across chapters comes as one reference per
  // chapter ("John 3:16-4:2" is 3:16-36 and 4:1-2).
  std::vector<ScriptureReference> references;
  // What was typed but cannot be answered as asked, with the reason.
  std::vector<InvalidReference> refused;
};

// Parts are split at ";" and at a comma before a book name. A book may be
// named by its first three letters or more ("Joh", "Philip", "Deu"); a book
// alone means its chapter 1. A verse end past the chapter is left for the
// lookup to cut at the chapter's last verse.
TypedQuery parse_typed_query(std::string_view text);

// A typed book name, or the first letters of one, written out in full at
// the head of each part: "Philip 4:13" reads "Philippians 4:13".
std::string expand_typed_book_prefixes(std::string_view text);

}  // namespace vantora::scripture
