#pragma once
// Chapters and verses of the 66 books in the King James versification.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vantora::scripture {

// Index book - 1; one verse count per chapter. Generated from the KJV text
// (tools/gen_book_counts) and committed.
extern const std::array<std::span<const uint8_t>, 66> BOOK_CHAPTER_COUNTS;

// Verses of that chapter, or nothing when the book or chapter does not exist.
std::optional<int64_t> chapter_verse_count(int64_t book, int64_t chapter);

// Chapters of the book, or nothing outside 1..66.
std::optional<int64_t> book_chapter_count(int64_t book);

}  // namespace vantora::scripture
