#pragma once
// Canonical display names of the 66 books, book number n at index n - 1.
// These are exactly the names the reference parser yields, so every table
// keyed by book name (the shipped Bible database included) must use them.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantora::scripture {

inline constexpr std::array<std::string_view, 66> BOOK_NAMES = {
    "Genesis",         "Exodus",          "Leviticus",       "Numbers",
    "Deuteronomy",     "Joshua",          "Judges",          "Ruth",
    "1 Samuel",        "2 Samuel",        "1 Kings",         "2 Kings",
    "1 Chronicles",    "2 Chronicles",    "Ezra",            "Nehemiah",
    "Esther",          "Job",             "Psalms",          "Proverbs",
    "Ecclesiastes",    "Song of Solomon", "Isaiah",          "Jeremiah",
    "Lamentations",    "Ezekiel",         "Daniel",          "Hosea",
    "Joel",            "Amos",            "Obadiah",         "Jonah",
    "Micah",           "Nahum",           "Habakkuk",        "Zephaniah",
    "Haggai",          "Zechariah",       "Malachi",         "Matthew",
    "Mark",            "Luke",            "John",            "Acts",
    "Romans",          "1 Corinthians",   "2 Corinthians",   "Galatians",
    "Ephesians",       "Philippians",     "Colossians",      "1 Thessalonians",
    "2 Thessalonians", "1 Timothy",       "2 Timothy",       "Titus",
    "Philemon",        "Hebrews",         "James",           "1 Peter",
    "2 Peter",         "1 John",          "2 John",          "3 John",
    "Jude",            "Revelation of John",
};

// Name of book `number` (1..66), or nothing outside that range.
constexpr std::optional<std::string_view> book_name(int64_t number) {
  if (number < 1 || number > 66) return std::nullopt;
  return BOOK_NAMES[static_cast<size_t>(number - 1)];
}

// Book number (1..66) of an exact canonical name, or nothing.
constexpr std::optional<int> book_number_of_name(std::string_view name) {
  for (size_t i = 0; i < BOOK_NAMES.size(); ++i)
    if (BOOK_NAMES[i] == name) return static_cast<int>(i + 1);
  return std::nullopt;
}

}  // namespace vantora::scripture
