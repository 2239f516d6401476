#pragma once
// The reference finder: every Bible reference in one text, with its book,
// chapter, verses, confidence, byte span in the normalised text and the flags
// the utterance tests read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/records.h"

namespace vantora::scripture {

// The passage already in view, so a verse heard without a book can be read.
struct ReferenceContext {
  std::optional<std::string> book;  // canonical name
  int64_t chapter = 0;              // read only when book is present
};

struct ParsedReference : ScriptureReference {
  size_t start = 0;  // byte offsets into the normalised text, end exclusive
  size_t end = 0;
  bool chapter_only = false;
  bool run_together = false;
  bool book_missing = false;
  bool verse_list = false;
  bool non_book_of_phrase = false;
  bool which_verses = false;
  // A verse of a book of many chapters with no chapter said or known
  // ("John verse four"): chapter 1 is a guess.
  bool chapter_unnamed = false;
  // Other words stand between the book and its chapter ("Nehemiah goes on,
  // so find chapter 8"): in a live interim they may yet be heard as the
  // book's name.
  bool book_apart = false;

  const ScriptureReference& reference() const { return *this; }
};

struct FoundReferences {
  std::string normalized;  // every span indexes into this text
  std::vector<ParsedReference> references;  // by start, stable
};

// The answer is shared with the finder's memo of the last few it gave on this
// thread: live detection asks about one final many times over, and reading a
// kept answer this way copies nothing.
std::shared_ptr<const FoundReferences> find_references(std::string_view text, const ReferenceContext& context,
                                                       bool allow_book_prefix);

// The same answer as a copy of its own, for a caller that keeps or changes it.
FoundReferences find_scripture_references(std::string_view text, const ReferenceContext& context,
                                          bool allow_book_prefix);

// Whether `find_scripture_references` could find a reference to the first or
// last verses (`which_verses`) in `text`: only where the words they are said
// with are there. Cheaper than the search when they are not.
bool may_find_which_verses(std::string_view text);

// In normalised text, the place before which every match starts of the
// finder's patterns that need a verse word ("verse", "vs", "v.", "phase"),
// and of the one that needs a chapter and verse in digits joined by a colon
// or full stop; 0 when the text cannot hold one. Those families are not
// searched where they cannot match.
size_t verse_word_matches_before(std::string_view normalized);
size_t colon_verse_matches_before(std::string_view normalized);

// Where in normalised text a match can start of some of the finder's
// patterns: they are looked for only there, each place on its own, without
// reading the text between. Nothing when the text is not all ASCII (a letter
// beyond it may fold onto one the patterns hold): then they are searched
// throughout.
enum class MatchHeads {
  VerseWord,        // a word that begins with "v" or "phase"
  VerseWordOrFrom,  // the same, or "from" (before a verse word)
  Chapter,          // the word "chapter"
  BookWord,         // a whole book name, in any letter case
  LeadInOrBookWord, // the same, or a lead-in before one ("let's turn to", "the book of")
  ChapterPhrase,    // "chapter", or a verb before it ("go", "turn"); none when "chapter" is nowhere
};
std::optional<std::vector<size_t>> possible_match_starts(std::string_view normalized, MatchHeads heads);

// What an "of"/"in"/"from" phrase after a match names.
struct BookAfter {
  enum class Kind { None, Named, Other } kind = Kind::None;
  std::string heard;  // Named only
};
BookAfter find_book_after(std::string_view text_after);

// "of"/"in" and a first real word that is neither a number, a Bible or
// translation word nor a book ("chapter 4 of the day").
bool is_non_book_of_phrase(std::string_view text);

struct ChapterPhrase {
  int64_t number = 0;
  size_t start = 0;
  size_t end = 0;
};
// Every "chapter N" phrase (N above 0) that overlaps no non-relative reference.
std::vector<ChapterPhrase> find_chapter_phrases(std::string_view text,
                                                const std::vector<ParsedReference>& references);

}  // namespace vantora::scripture
