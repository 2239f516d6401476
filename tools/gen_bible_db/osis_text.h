#pragma once
// Reading SWORD module dumps (the "imp" text that libsword's mod2imp writes)
// into plain verse texts for the shipped bible.db.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::gen_bible_db {

struct ImpEntry {
  std::string book;  // the module's English book name, e.g. "I John"
  int64_t chapter = 0;
  int64_t verse = 0;
  std::string body;  // the raw OSIS markup of the entry
};

// Splits a dump into its "$$$<book> <chapter>:<verse>" entries. Entries whose
// key is not of that form (module and testament headings) are left out.
std::vector<ImpEntry> parse_imp(std::string_view dump);

// Book number (1..66) of a module's English book name ("I Samuel",
// "Revelation of John"), or nothing for books outside the 66-book canon.
std::optional<int> sword_book_number(std::string_view name);

// The readable text of one verse: footnotes and headings dropped, markup
// and stray USFM markers (\nd) removed, entities decoded, paragraph signs
// dropped, white space collapsed; nothing after the book's end milestone.
std::string osis_to_plain(std::string_view osis);

}  // namespace vantora::gen_bible_db
