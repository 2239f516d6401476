#pragma once
// The small questions the rest of the program asks the parser.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/scripture/books.h"
#include "app/scripture/finder.h"
#include "app/scripture/records.h"

namespace vantora::scripture {

// The references of a text as records; those whose "of" phrase names no
// book are left out.
std::vector<ScriptureReference> parse_references(std::string_view text, const ReferenceContext& context,
                                                 bool allow_book_prefix);

// The book an utterance ends with, when the finder itself reads it as one.
std::optional<std::string> parse_reference_query(std::string_view text);

// True when a reference of the text is followed by an "of" phrase that
// names no book ("verse 5 of his letter").
bool has_bookless_chapter_verse(std::string_view text, const ReferenceContext& context);

// "John 3:16-18, 20".
std::string join_verse_numbers(std::string_view book, uint64_t chapter, const std::vector<uint64_t>& verses);

// The last book named after a lead-in and not followed by a chapter.
std::optional<BookMatch> last_book_without_chapter(std::string_view text);

// The start of a closing "chapter N" before `end` and N.
std::optional<std::pair<size_t, int64_t>> chapter_at_end(std::string_view text, size_t end);

// A book named as the source ("in the Gospel of John", "Romans says").
bool mentions_book_in_context(std::string_view text);

}  // namespace vantora::scripture
