#pragma once
// Verse lists heard without their book or chapter ("verse 3, 5 and 7",
// "John 3:16 and 18", "verse 1 and 2 of Jude"), read against the words
// after them, the references around them and the passage in view.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/records.h"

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

// The first and last places in normalised text where a list that
// `find_references_with_context` could read may start: a number after
// "verse" or "N:" followed by a second number or "the end". Nothing where
// there is none, as in most text (one verse, no list); far cheaper than the
// list's search, which is left only the text between.
struct ListStarts {
  size_t first = 0;
  size_t last = 0;
};
std::optional<ListStarts> verse_list_starts(std::string_view normalized);

// The references of a text with its verse list read out.
struct SpreadReferences {
  std::vector<ScriptureReference> references;
  // For each reference, the index of the one it came from, or NEW_REFERENCE.
  std::vector<size_t> origin;
  // The last reference is the end of a list that nothing but punctuation
  // and connector words ("and") follow: more of the list may still come.
  bool list_ends_text = false;
  static constexpr size_t NEW_REFERENCE = static_cast<size_t>(-1);
};

// A verse list the context finder reads in the text ("Psalm 34 verses 4, 8
// and 18", "John 3:16, 18", "Romans 8:28-30, 35") replaces, where the first
// of them stood, the references it covers by its runs of consecutive verses:
// three references, "3:16" and "3:18", "8:28-30" and "8:35". References the
// list does not cover stay as they are; without a list nothing changes.
SpreadReferences spread_verse_lists(std::string_view text, std::vector<ScriptureReference> references,
                                    const std::optional<PreviousReference>& previous);

struct TrailingBook {
  enum class Kind { NoBook, Refused, Found } kind = Kind::NoBook;
  std::string book;  // Found: display name
  size_t start = 0;  // Found: the book's words in the text read
  size_t end = 0;
};

// The one-chapter book an "of"/"in"/"from" phrase after a list names.
TrailingBook read_trailing_book(std::string_view text);

}  // namespace vantora::scripture
