#pragma once
// Verse lists heard without their book or chapter ("verse 3, 5 and 7",
// "John 3:16 and 18", "verse 1 and 2 of Jude"), read against the words
// after them, the references around them and the passage in view.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::scripture {

struct PreviousReference {
  std::string book;
  int64_t chapter = 0;
};

struct ContextReference {
  std::string book;
  std::vector<int64_t> verses;  // ranges expanded, in the order named
  int64_t chapter = 0;
  size_t start = 0;  // offsets into the normalised text
  size_t end = 0;
  bool to_end = false;  // the list runs to the end of the chapter
};

std::optional<ContextReference> find_references_with_context(std::string_view text,
                                                             const std::optional<PreviousReference>& previous,
                                                             bool strict);

struct TrailingBook {
  enum class Kind { NoBook, Refused, Found } kind = Kind::NoBook;
  std::string book;  // Found: display name
  size_t start = 0;  // Found: the book's words in the text read
  size_t end = 0;
};

// The one-chapter book an "of"/"in"/"from" phrase after a list names.
TrailingBook read_trailing_book(std::string_view text);

}  // namespace vantora::scripture
