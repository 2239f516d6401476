/*
 * Holds the regex texts that recognise spoken and typed scripture references, and builds the full
 * patterns from them. Texts name shared pieces in braces, and expand_pieces and piece_text call
 * each other until the nested names are replaced. A PatternCell keeps its short text and compiles
 * it at the first get, so a misspelt piece name shows up then and not when the program is built.
 * Patterns with book names also get a compact text for the backtracking engine, in which the names
 * are defined once and called. The cells are shared by all threads, and call_once guards their
 * compilation.
 */
#include "app/scripture/pattern_texts.h"

#include <fmt/format.h>

#include <unordered_map>

#include "app/base/panic.h"
#include "app/scripture/books.h"
#include "app/scripture/numbers.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {

namespace {

// One named fragment of a pattern. The text may name other pieces, but no piece may lead back to
// itself, since expansion recurses without a depth check. Some fragments, such as
// FREE_CONTINUATION, have a bare | at the top level and must be put inside a group where they are
// used. WHICH_VERSES and AND_FORM bring named groups of their own, so a pattern using them must
// not declare the same names again.
struct Piece {
  const char* name;
  const char* text;
};

// Fixed pieces; the alternations built at run time are added in piece_text.
constexpr Piece CONSTANT_PIECES[] = {
    {"VERSE_WORD", R"~((?:verse|vs|v\.?))~"},
    {"VERSE_WORD_OR_PHASE", R"~((?:verse|vs|v\.?|phase))~"},
    {"RANGE_WORDS", R"~((?:\s+(?:(?:up\s+|down\s+)?to|through|thru|till|until)\s+|\s*[-–]\s*))~"},
    {"LEAD_IN_PHRASES", R"~((?:(?:(?:let'?s\s+|let\s+(?:us|me)\s+)?(?:look\s+at|open(?:\s+up)?|turn\s+to|go\s+to|read(?:\s+from)?|flip\s+to|find\s+in|jump\s+to|skip\s+to|check\s+out|we\s+(?:find|read|see)\s+in|according\s+to|as\s+(?:written|recorded|stated)\s+in|it\s+says\s+in|if\s+you\s+(?:look|turn|go)\s+(?:at|to))\s+)?(?:the\s+)?(?:(?:books?|gospel|epistle|letter)\s+of\s+)?)?)~"},
    {"BOOK_CHAPTER_LINK", R"~([,.]?\s+(?:(?:is|says?)\s+(?:in\s+)?)?)~"},
    {"CHAPTER_WORD", R"~((?:chapter\s+(?:number\s+)?)?)~"},
    {"CLAUSE_END", R"~((?:\s*[.,;:!?…"()]|\s+-|-\s|\s*$))~"},
    {"PLEASE_OR_AMEN", R"~(\s+(?:please|amen)\b)~"},
    {"SPEECH_VERBS", R"~(\s+(?:together|says|say|tells|tell|reads|read|shows|show)\b)~"},
    {"BOOK_OF_PREFIX", R"~((?:the\s+)?(?:(?:book|gospel|epistle|letter)\s+(?:of|to)\s+(?:the\s+)?)?)~"},
    {"OPTIONAL_PUNCTUATION", R"~((?:[,.;:?!]|\s*[-–])?)~"},
    {"NOT_AFTER_TO", R"~((?<!\bto)(?<!\bto,))~"},
    {"NOT_BEFORE_PREPOSITION", R"~((?!,?\s+(?:of|in|from)\b))~"},
    {"AND_THEN", R"~((?:and\s+)?(?:then\s+)?)~"},
    {"WORDS_BETWEEN", R"~([,.]?(?:\s+\w+){0,8}?\s+)~"},
    {"FREE_CONTINUATION", R"~(\s+(?:together|says|say|tells|tell|reads|read|shows|show)\b|\s+in\s+(?:the|your|our|my)\b)~"},
    {"SPOKEN_NUMBER", R"~((?:{NUMBER_WORD_ALTERNATION}|{NUMBER_HOMOPHONE_ALTERNATION}|\d+))~"},
    {"PLAIN_NUMBER", R"~((?:\d+|{NUMBER_WORD_ALTERNATION}))~"},
    {"RANGE_TO", R"~((?:through|to|thru|-)\s+(?:{VERSE_WORD_OR_PHASE}\s+)?)~"},
    {"GUARDED_VERSE_NUMBER", R"~((?!(?:{BOOK_ALTERNATION})\b)(?:{PLAIN_NUMBER})\b(?!,\d{3})(?!\s+(?:thousand|hundred)\b)(?!\s*:\s*\d))~"},
    {"VERSE_ITEM", R"~({GUARDED_VERSE_NUMBER}(?:{RANGE_WORDS}(?:(?:{VERSE_WORD}\s+)?{GUARDED_VERSE_NUMBER}|the\s+end(?:\s+of\s+(?:the\s+)?chapter(?:\s+{GUARDED_VERSE_NUMBER})?)?))?)~"},
    {"LIST_SEPARATOR", R"~((?:\s*,\s*(?:and\s+|&\s+)?(?:{VERSE_WORD}\s+)?|\s+(?:and|&)\s+(?:{VERSE_WORD}\s+)?|\s+{VERSE_WORD}\s+))~"},
    {"REFERENCE_FOLLOWER", R"~((?={CLAUSE_END}|{PLEASE_OR_AMEN}|{SPEECH_VERBS}))~"},
    {"WHICH_VERSES", R"~((?:the\s+)?(?P<which>first|last|final)\s+(?:(?P<count>{PLAIN_NUMBER})\s+)?verse\b)~"},
    {"AND_FORM", R"~({LEAD_IN_PHRASES}\b(?P<book>{BOOK_ALTERNATION}){BOOK_CHAPTER_LINK}{CHAPTER_WORD}(?P<chapter>{SPOKEN_NUMBER})[,.]?\s+and\s+(?!(?:{BOOK_ALTERNATION})\b)(?P<verse>{PLAIN_NUMBER})\b(?!,\d{3})(?!\s+(?:thousand|hundred)\b)(?:(?:\s*[-–]\s*|\s+{RANGE_TO})(?P<verseEnd>{SPOKEN_NUMBER}))?)~"},
    {"NAVIGATION_LEAD_IN", R"~((?:^|(?<=[.!?;:,]\s))(?>[,\s]*)(?>(?:(?:so|now|okay|ok|alright|and|then|please|just|yes|no|wait)[,\s]+)*)(?:(?:can|could|would|will|may)\s+(?:you|we|i)\s+(?:(?:please|just)\s+)*|let\s+(?:us\s+|me\s+)?)?(?:(?:please|just)\s+)*)~"},
    {"NAVIGATION_TAIL", R"~((?=\s*[.,!?;:…"]|\s+(?:please|again|now|okay|ok|then)\b|\s+(?:for\s+me|a\s+(?:little\s+)?bit|a\s+little)(?:\s*[.,!?;:…"]|\s+please\b|\s*$)|\s*$))~"},
};

// Declared ahead because piece_text calls it for nested pieces and it calls piece_text in turn.
std::string expand_pieces(std::string_view text, bool compact);

// LEAD_IN_PHRASES takes at most this many words ("let us if you look at the
// books of"), each followed by white space.
constexpr size_t LEAD_IN_WORDS = 9;

// Patterns also accept Unicode white space for \s, but this test does not. In lead_in_bound a
// no-break space therefore counts as part of a word, which can only move the bound further back,
// never too close.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Digits and lower-case letters are left out, which keeps quantifiers such as {0,8} and {2,} from
// being read as piece names.
bool is_piece_name_char(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

// A call of a named group. The name must stay the same as the one defined in
// backtracking_text_for, or the call has no target.
constexpr std::string_view BOOK_SUBROUTINE = "(?&scripture_book)";

// `compact` writes the book alternation as a call of one defined group: the
// backtracking engine limits the size of a compiled pattern, and some
// patterns hold the 537 book names many times over.
std::string piece_text(std::string_view name, bool compact) {
  // This is the one place where compact changes the output. The flag is still passed down through
  // nested pieces, because GUARDED_VERSE_NUMBER and AND_FORM hold the book names too.
  if (name == "BOOK_ALTERNATION") return compact ? std::string(BOOK_SUBROUTINE) : book_alias_tree();
  if (name == "NUMBER_WORD_ALTERNATION") return number_word_alternation();
  if (name == "NUMBER_HOMOPHONE_ALTERNATION") return number_homophone_alternation();
  if (name == "UNITS_ALTERNATION") return units_alternation();
  if (name == "TENS_ALTERNATION") return tens_alternation();
  if (name == "TEENS_ALTERNATION") return teens_alternation();
  // Alternations returned directly, like this one, are inserted as they are; a {NAME} inside them
  // would not be expanded.
  if (name == "FILLER_ALTERNATION") return std::string(FILLER_ALTERNATION);
  if (name == "RISKY_ALIASES") return std::string(RISKY_ALIASES);
  // Fixed pieces are expanded again on each use. VERSE_ITEM, for example, leads to
  // GUARDED_VERSE_NUMBER, then PLAIN_NUMBER, then the number words.
  for (const Piece& p : CONSTANT_PIECES)
    if (name == p.name) return expand_pieces(p.text, compact);
  // An unknown name stops here instead of leaving literal braces in the regex, where they could
  // compile and quietly match nothing useful.
  base::panic(fmt::format("scripture regex compiles: unknown piece {}", name));
}

// Copies the text and replaces each {NAME} by its piece. Other braces pass through unchanged:
// {0,8} fails at its first character, and the L in \p{L} is a name character but too short to
// count as a name.
std::string expand_pieces(std::string_view text, bool compact) {
  std::string out;
  out.reserve(text.size() * 2);
  // There is no increment here because both paths move i themselves: past the closing brace after
  // a piece, or by one byte after a copy.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '{') {
      size_t j = i + 1;
      while (j < text.size() && is_piece_name_char(text[j])) ++j;
      // The name must run right up to the closing brace and have at least two characters. That
      // lower limit is what protects \p{L} and \p{N}, so a piece can never have a one-letter name.
      if (j < text.size() && text[j] == '}' && j - i - 1 >= 2) {
        out += piece_text(text.substr(i + 1, j - i - 1), compact);
        i = j + 1;
        continue;
      }
    }
    // Bytes are copied one at a time, so dashes and curly quotes in UTF-8 come through intact.
    out += text[i++];
  }
  return out;
}

}  // namespace

// Gives the earliest byte at which a lead-in ending at pos could begin, by stepping back over at
// most nine words. In "a b c d e f g h i j John" with pos 20, at the J, nine steps end at the b,
// so the result is 2. With fewer words before pos it is 0. The caller must keep pos within the
// text size, because the byte before it is read.
size_t lead_in_bound(std::string_view text, size_t pos) {
  size_t i = pos;
  // Each round skips white space first and then one word, since a lead-in word is followed by
  // white space. If pos lies inside a word, the part before pos counts as the first word.
  for (size_t w = 0; w < LEAD_IN_WORDS && i > 0; ++w) {
    while (i > 0 && is_ascii_space(text[i - 1])) --i;
    while (i > 0 && !is_ascii_space(text[i - 1])) --i;
  }
  return i;
}

// Gives the full form, with the book names written out wherever they occur.
std::string expand_pattern_pieces(std::string_view text) { return expand_pieces(text, false); }

// Takes the bare name without braces, and panics if there is no such piece.
std::string pattern_piece(std::string_view name) { return piece_text(name, false); }

// The text has no (?i) and no leading \b; WHICH_VERSES_PATTERN adds both around the same piece. A
// pattern built from this text needs its own letter-case flag.
std::string which_verses_pattern_text() { return pattern_piece("WHICH_VERSES"); }
std::string and_form_pattern_text() { return pattern_piece("AND_FORM"); }

// Builds the compact text, in which the book names appear once however often the pattern uses
// them. BOOK_WORD_PATTERN becomes \G(?:(?i)\b(?P<book>(?&scripture_book))\b) followed by the
// definition of scripture_book.
std::string backtracking_text_for(std::string_view text) {
  std::string body = expand_pieces(text, true);
  // Without a book name there is nothing to share, so the result is empty.
  if (body.find(BOOK_SUBROUTINE) == std::string::npos) return {};
  // A called group runs with the options of its definition, so the book
  // names carry the letter-case rule of the pattern that calls them.
  std::string_view flags = text.starts_with("(?i") ? "(?i)" : "";
  // \G ties the match to the position where the search starts, and the group around body keeps
  // that true for each branch of a top-level |. A (?i) inside that group ends with it, which is
  // why the definition needs its own. The DEFINE part matches nothing by itself, and standing last
  // it does not shift the numbers of the groups in body.
  return "\\G(?:" + body + ")(?(DEFINE)(?<scripture_book>" + std::string(flags) +
         book_alias_tree() + "))";
}

// Compiles on the first call and returns the same object from then on. Threads that arrive during
// the compilation wait for it. If compiling panics, call_once leaves the flag unset, so the next
// call tries again. The reference stays good as long as the cell exists.
const ScripturePattern& PatternCell::get() const {
  std::call_once(once_, [this] {
    compiled_ = compile_fresh();
    // Set after compiled_ is filled, so a thread that reads true through is_built also sees the
    // finished pattern.
    built_.store(true, std::memory_order_release);
  });
  return *compiled_;
}

// Only reports and never compiles. It can still say false while another thread is inside get.
bool PatternCell::is_built() const { return built_.load(std::memory_order_acquire); }

// Expanded anew on each call and not kept, so with book names in the text this is not a cheap
// getter.
std::string PatternCell::text() const { return expand_pattern_pieces(text_); }

// Makes a new pattern on each call and leaves compiled_ alone; get is what stores the result. Both
// texts come from the same text_, so the two engines work from the same pattern.
std::unique_ptr<ScripturePattern> PatternCell::compile_fresh() const {
  return std::make_unique<ScripturePattern>(text(), backtracking_text_for(text_));
}

// "John 3:16-18" gives chapter 3, verse 16 and verseEnd 18. In "John 3:16-14:2" the 14 is followed
// by a colon, so it is refused as a range end, and the \b keeps the engine from settling for the 1
// of 14. The match then ends after 3:16.
const PatternCell BOOK_CHAPTER_COLON_VERSE_PATTERN{"BOOK_CHAPTER_COLON_VERSE_PATTERN", R"~((?i){LEAD_IN_PHRASES}\b(?P<book>{BOOK_ALTERNATION}){BOOK_CHAPTER_LINK}{CHAPTER_WORD}(?P<chapter>\d+)\s*[:.]\s*(?P<verse>\d+)(?:(?:\s*[-–]\s*|\s+{RANGE_TO})(?P<verseEnd>\d+)\b(?!\s*:\s*\d))?)~"};
// Some separator must stand between the numbers: "John 3 16", "John 3, 16", "John 3x16" and "John
// 3 colon 16" match, while "John 316" does not.
const PatternCell BOOK_CHAPTER_VERSE_PATTERN{"BOOK_CHAPTER_VERSE_PATTERN", R"~((?i){LEAD_IN_PHRASES}\b(?P<book>{BOOK_ALTERNATION}){BOOK_CHAPTER_LINK}{CHAPTER_WORD}(?P<chapter>{SPOKEN_NUMBER})(?:\s+colon\s+|[,.]?\s*[\s,\-–x]\s*)(?P<verse>{SPOKEN_NUMBER})(?:(?:\s*[-–]\s*|\s+{RANGE_TO})(?P<verseEnd>{SPOKEN_NUMBER}))?)~"};
// Takes "John chapter 3 and then from verse 16 to 18". The word "phase" is accepted in place of
// "verse".
const PatternCell BOOK_CHAPTER_VERSE_WORD_PATTERN{"BOOK_CHAPTER_VERSE_WORD_PATTERN", R"~((?i){LEAD_IN_PHRASES}\b(?P<book>{BOOK_ALTERNATION}){BOOK_CHAPTER_LINK}{CHAPTER_WORD}(?P<chapter>{SPOKEN_NUMBER})[,.]?\s+{AND_THEN}(?:from\s+)?{VERSE_WORD_OR_PHASE}\s+(?P<verse>{SPOKEN_NUMBER})(?:\s+{RANGE_TO}(?P<verseEnd>{SPOKEN_NUMBER}))?)~"};
// Allows up to eight words between book and chapter, as in "Romans we read in chapter 8 verse 1".
// The repeat is lazy, so it stops at the nearest "chapter" that fits, and the look-ahead refuses a
// book directly followed by a number.
const PatternCell BOOK_WORDS_CHAPTER_VERSE_PATTERN{"BOOK_WORDS_CHAPTER_VERSE_PATTERN", R"~((?i)\b(?P<book>{BOOK_ALTERNATION})(?![,.]?\s+{PLAIN_NUMBER}\b){WORDS_BETWEEN}chapter\s+(?:number\s+)?(?P<chapter>{SPOKEN_NUMBER})[,.]?\s+{AND_THEN}{VERSE_WORD_OR_PHASE}\s+(?P<verse>{SPOKEN_NUMBER})(?:\s+{RANGE_TO}(?P<verseEnd>{SPOKEN_NUMBER}))?)~"};
const PatternCell BOOK_VERSE_PATTERN{"BOOK_VERSE_PATTERN", R"~((?i){LEAD_IN_PHRASES}\b(?P<book>{BOOK_ALTERNATION}){BOOK_CHAPTER_LINK}{VERSE_WORD_OR_PHASE}\s+(?P<verse>{SPOKEN_NUMBER})(?:\s+{RANGE_TO}(?P<verseEnd>{SPOKEN_NUMBER}))?)~"};
// Reads "John 3 and 16" as chapter 3, verse 16. The checks in the piece refuse "John 3 and
// 16,000", as well as a number that begins a book name after "and".
const PatternCell AND_FORM_PATTERN{"AND_FORM_PATTERN", R"~((?i){AND_FORM})~"};
// The same form, but it must fill the whole text: "John 3 and 16 again" matches the pattern above
// and not this one.
const PatternCell AND_FORM_WHOLE_PATTERN{"AND_FORM_WHOLE_PATTERN", R"~((?i)^(?:{AND_FORM})$)~"};
// Takes a chapter and verse joined by the word "chapter", as in "John 3 chapter 16 for God". At
// least one word must follow, and the groups next and then keep their leading white space: " for"
// and " God".
const PatternCell BOOK_CHAPTER_WORD_VERSE_PATTERN{"BOOK_CHAPTER_WORD_VERSE_PATTERN", R"~((?i)(?P<book>\b(?:{BOOK_ALTERNATION}))\s+(?P<c>\d{1,3})\s+chapter\s+(?P<v>\d{1,3})(?P<next>\s+\p{L}+)(?P<then>\s+\p{L}+)?)~"};
// The look-aheads refuse a chapter that goes on to a verse, such as "John 36:2". Without (?!\d)
// the number could shrink to the 3 of 36, whose next character is a digit and not a colon, and
// slip past the other checks.
const PatternCell BOOK_CHAPTER_ONLY_PATTERN{"BOOK_CHAPTER_ONLY_PATTERN", R"~((?i){LEAD_IN_PHRASES}\b(?P<book>{BOOK_ALTERNATION}){BOOK_CHAPTER_LINK}{CHAPTER_WORD}(?P<num>{SPOKEN_NUMBER})(?!\d)(?![\s]*[:.,\-–x]\s*(?:\d|{NUMBER_WORD_ALTERNATION}|{NUMBER_HOMOPHONE_ALTERNATION}))(?!\s+{VERSE_WORD_OR_PHASE}\s)(?![\s,.]*\s+chapters?\b)(?!\s+(?:{NUMBER_WORD_ALTERNATION}|{NUMBER_HOMOPHONE_ALTERNATION})))~"};
// This pattern and the next two need less and less before the verse. "chapter 3 verse 16" matches
// all three, so a match of a shorter form does not mean that no chapter was said.
const PatternCell CHAPTER_VERSE_PATTERN{"CHAPTER_VERSE_PATTERN", R"~((?i)\bchapter\s+(?:number\s+)?(?P<chapter>{SPOKEN_NUMBER})[,.]?\s+(?:and\s+)?(?:{VERSE_WORD_OR_PHASE})\s+(?:number\s+)?(?P<verse>{SPOKEN_NUMBER})(?:\s+{RANGE_TO}(?P<verseEnd>{SPOKEN_NUMBER}))?)~"};
const PatternCell NUMBER_VERSE_PATTERN{"NUMBER_VERSE_PATTERN", R"~((?i)\b(?P<chapter>{SPOKEN_NUMBER})[,.]?\s+(?:{VERSE_WORD_OR_PHASE})\s+(?:number\s+)?(?P<verse>{SPOKEN_NUMBER})(?:\s+{RANGE_TO}(?P<verseEnd>{SPOKEN_NUMBER}))?)~"};
const PatternCell VERSE_ONLY_PATTERN{"VERSE_ONLY_PATTERN", R"~((?i)\b(?:from\s+)?(?:{VERSE_WORD_OR_PHASE})\s+(?P<verse>{SPOKEN_NUMBER})(?:\s+{RANGE_TO}(?P<verseEnd>{SPOKEN_NUMBER}))?)~"};
// The piece ends in verse\b, so "the last 3 verse" matches and "the last 3 verses" does not.
const PatternCell WHICH_VERSES_PATTERN{"WHICH_VERSES_PATTERN", R"~((?i)\b{WHICH_VERSES})~"};
// Takes "John 3, the last verse", with up to six filler words between. It refuses a "to" just
// before the phrase, and "of", "in" or "from" after it, so in "John 3, last verse of Mark 4" the
// phrase is not tied to John.
const PatternCell BOOK_CHAPTER_WHICH_VERSES_PATTERN{"BOOK_CHAPTER_WHICH_VERSES_PATTERN", R"~((?i){LEAD_IN_PHRASES}\b(?P<book>{BOOK_ALTERNATION}){BOOK_CHAPTER_LINK}{CHAPTER_WORD}(?P<chapter>{SPOKEN_NUMBER})(?!\d){OPTIONAL_PUNCTUATION}(?:\s+(?:{FILLER_ALTERNATION}),?){0,6}?{NOT_AFTER_TO}\s+{WHICH_VERSES}{NOT_BEFORE_PREPOSITION})~"};
// The chapter is optional and is dropped if a verse follows it. "last verse of John 3:16" still
// matches, but ends after the book with no chapter set, so check the group before using it.
const PatternCell WHICH_VERSES_OF_BOOK_PATTERN{"WHICH_VERSES_OF_BOOK_PATTERN", R"~((?i)\b{WHICH_VERSES}\s+(?:of|in|from)\s+{BOOK_OF_PREFIX}(?P<book>{BOOK_ALTERNATION})(?:{BOOK_CHAPTER_LINK}{CHAPTER_WORD}(?P<chapter>{SPOKEN_NUMBER})(?!\d)(?![\s]*[:.,\-–x]\s*(?:\d|{NUMBER_WORD_ALTERNATION}|{NUMBER_HOMOPHONE_ALTERNATION}))(?!\s+{VERSE_WORD_OR_PHASE}\s)(?!\s+(?:{NUMBER_WORD_ALTERNATION}|{NUMBER_HOMOPHONE_ALTERNATION})))?)~"};
// Catches a phrase cut off at the end of the text, such as "John 3, the last two", where the word
// "verse" has not come yet.
const PatternCell BOOK_CHAPTER_WHICH_AT_END_PATTERN{"BOOK_CHAPTER_WHICH_AT_END_PATTERN", R"~((?i)\b(?P<book>{BOOK_ALTERNATION}){BOOK_CHAPTER_LINK}{CHAPTER_WORD}(?:{SPOKEN_NUMBER})(?!\d){OPTIONAL_PUNCTUATION}(?:\s+(?:{FILLER_ALTERNATION}),?){0,6}?{NOT_AFTER_TO}\s+(?:the\s+)?(?:first|last|final)(?:\s+{PLAIN_NUMBER})?[\s.,]*$)~"};
// The number is only looked at, so in "last verses 3" the match ends before the 3 and a
// replacement leaves it in place.
const PatternCell FIRST_LAST_VERSES_COUNTED_PATTERN{"FIRST_LAST_VERSES_COUNTED_PATTERN", R"~((?i)\b(first|last|final)\s+verses\b(?=,?\s+(?:\d|(?:{NUMBER_WORD_ALTERNATION})\b)))~"};
const PatternCell FIRST_LAST_VERSES_PATTERN{"FIRST_LAST_VERSES_PATTERN", R"~((?i)\b(first|last|final)\s+verses\b)~"};
const PatternCell VERSES_WORD_PATTERN{"VERSES_WORD_PATTERN", R"~((?i)\bverses?\b)~"};
const PatternCell BUT_ONE_PATTERN{"BUT_ONE_PATTERN", R"~((?i)^\s+but\s+(?:one|two|1|2)\b)~"};
// A list starts after a verse word or right after a digit and colon. In "verse 3, 5 and 7-9" the
// group first holds only 3; the other items have to be read from the whole match.
const PatternCell VERSE_LIST_PATTERN{"VERSE_LIST_PATTERN", R"~((?i)(?:\b{VERSE_WORD}\s+|(?<=\d:))(?P<first>{VERSE_ITEM})(?>(?:{LIST_SEPARATOR}{VERSE_ITEM})*))~"};
// Splits one list item. "16-18" sets a and b, while "16 to the end of chapter" sets a and end; b
// and end are never set together.
const PatternCell VERSE_RANGE_ITEM_PATTERN{"VERSE_RANGE_ITEM_PATTERN", R"~((?i)(?P<a>{GUARDED_VERSE_NUMBER})(?:{RANGE_WORDS}(?:(?:{VERSE_WORD}\s+)?(?P<b>{GUARDED_VERSE_NUMBER})|(?P<end>the\s+end(?:\s+of\s+(?:the\s+)?chapter(?:\s+{GUARDED_VERSE_NUMBER})?)?)))?)~"};
// Judges the text right after a verse list, and matches at once if that text is empty, through
// CLAUSE_END. The book group holds the name together with its number, as in "John 3".
const PatternCell LIST_TAIL_PATTERN{"LIST_TAIL_PATTERN", R"~((?i)^(?:{CLAUSE_END}|\s+(?:of|in|from)\s+(?:the\s+)?chapter\s+(?P<chapter>{PLAIN_NUMBER})\b{REFERENCE_FOLLOWER}|\s+(?:of|in|from)\s+{BOOK_OF_PREFIX}(?P<book>(?!(?:{RISKY_ALIASES})\b)(?:{BOOK_ALTERNATION})[,.]?\s+(?:chapter\s+)?{PLAIN_NUMBER})\b{REFERENCE_FOLLOWER}|(?P<same>\s+(?:of|in)\s+the\s+same\s+chapter\b)|{PLEASE_OR_AMEN}|(?P<free>{FREE_CONTINUATION})))~"};
const PatternCell COMMA_ONLY_PATTERN{"COMMA_ONLY_PATTERN", R"~(^\s*,\s*$)~"};
const PatternCell VERSE_WORD_PATTERN{"VERSE_WORD_PATTERN", R"~((?i)\b{VERSE_WORD}\s)~"};
const PatternCell CHAPTER_WORD_PATTERN{"CHAPTER_WORD_PATTERN", R"~((?i)\bchapter\b)~"};
const PatternCell END_OF_CHAPTER_PATTERN{"END_OF_CHAPTER_PATTERN", R"~((?i)the\s+end\s+of\s+chapter\s+(?P<chapter>{PLAIN_NUMBER})\b)~"};
// The branch before the book takes one character where it is not at the start of the text, so the
// whole match can begin before the name. Use the book group for its position.
const PatternCell BOOK_CHAPTER_COLON_AT_END_PATTERN{"BOOK_CHAPTER_COLON_AT_END_PATTERN", R"~((?i)(?:^|[^\p{L}\p{N}])(?P<book>{BOOK_ALTERNATION})\s+(?:chapter\s+)?\d+:$)~"};
// "verses 3, 4 and 5 of John chapter 3" puts "3, 4 and 5" in verses and 3 in chapter. With "verse
// 5 of chapter 3" the number is in only, and book is unset.
const PatternCell VERSES_OF_BOOK_PATTERN{"VERSES_OF_BOOK_PATTERN", R"~((?i)\b(?:{VERSE_WORD_OR_PHASE}|verses)\s+(?:number\s+)?(?P<verses>{SPOKEN_NUMBER}(?:(?:\s*,\s*(?:and\s+)?|\s+(?:and|to|through|thru)\s+|\s*-\s*)(?:(?:{VERSE_WORD_OR_PHASE}|verses)\s+)?{SPOKEN_NUMBER})*),?\s+(?P<prep>of|in|from)\s+(?:{BOOK_OF_PREFIX}(?P<book>{BOOK_ALTERNATION})(?:(?:\s+(?:chapter\s+(?:number\s+)?)?|[,.]\s+chapter\s+(?:number\s+)?)(?P<chapter>{PLAIN_NUMBER}))?|(?:the\s+)?chapter\s+(?:number\s+)?(?P<only>{PLAIN_NUMBER}))(?![\p{L}\p{N}]))~"};
const PatternCell VERSES_THEN_PREPOSITION_AT_END_PATTERN{"VERSES_THEN_PREPOSITION_AT_END_PATTERN", R"~((?i)\b(?:{VERSE_WORD_OR_PHASE}|verses)\s+(?:number\s+)?{SPOKEN_NUMBER}(?:\s+(?:{RANGE_TO}|and\s+)(?:(?:{VERSE_WORD_OR_PHASE}|verses)\s+)?{SPOKEN_NUMBER})?,?\s+(?:of|in|from)(?:\s+the)?(?:\s+(?:book|gospel|epistle|letter)\s+(?:of|to)(?:\s+the)?)?[\s,.]*$)~"};
// Needs the white space that follows the first number, as in " to 18". The look-ahead refuses a
// number that is the start of a book name.
const PatternCell RANGE_END_START_PATTERN{"RANGE_END_START_PATTERN", R"~((?i)^\s+{RANGE_TO}(?!(?:{BOOK_ALTERNATION})\b)(?P<verseEnd>{SPOKEN_NUMBER})\b)~"};
// The group after holds the first character beyond the number and any white space, or nothing at
// the end: "to verse 18, then" gives a comma. The s flag lets that character be a newline.
const PatternCell RANGE_CONTINUATION_PATTERN{"RANGE_CONTINUATION_PATTERN", R"~((?is)^\W*(?:up\s+to|down\s+to|to|through|thru|till|until)\s+(?:verse\s+)?(?P<n>{PLAIN_NUMBER})\b\s*(?P<after>.?))~"};
// Accepts only a first number from 100 to 150, such as "116 through 18". No digit or colon may
// stand between the range word and the last number.
const PatternCell RUN_TOGETHER_RANGE_PATTERN{"RUN_TOGETHER_RANGE_PATTERN", R"~((?i)(?:^|\s)(?P<n>1[0-4][0-9]|150)\s+(?:through|thru|to)\s+[^0-9:]*?\b(?:{SPOKEN_NUMBER})$)~"};
const PatternCell NUMBER_DASH_NUMBER_PATTERN{"NUMBER_DASH_NUMBER_PATTERN", R"~(^\d+[-–]\d+$)~"};
const PatternCell NUMBER_ONLY_PATTERN{"NUMBER_ONLY_PATTERN", R"~((?i)^(?:\d+|{NUMBER_WORD_ALTERNATION})$)~"};
const PatternCell NUMBER_ONLY_LIST_PATTERN{"NUMBER_ONLY_LIST_PATTERN", R"~((?i)^(?:\d+|{NUMBER_WORD_ALTERNATION})$)~"};
// The number must be the last real content: "Okay, now 16." gives 16, while "16 people" does not
// match.
const PatternCell BARE_NUMBER_UTTERANCE_PATTERN{"BARE_NUMBER_UTTERANCE_PATTERN", R"~((?i)(?:^|[.?!])[\s,]*(?:(?:now|and|then|so|also|again|okay|ok|next|see|please|alright|yes|well|amen)[\s,]+)*(?P<n>{PLAIN_NUMBER})\b[\s.,;:!?…-]*(?:(?:and\s+then|and|then)\s+)?$)~"};
const PatternCell BOOK_AFTER_PREPOSITION_PATTERN{"BOOK_AFTER_PREPOSITION_PATTERN", R"~((?i)(?:^|\W)(?:in|gospel\s+of|book\s+of|letter\s+to|epistle\s+to)\s+(?:the\s+)?(?P<b>{BOOK_ALTERNATION})(?:\W|$))~"};
const PatternCell BOOK_SPEAKS_PATTERN{"BOOK_SPEAKS_PATTERN", R"~((?i)(?:^|\W)(?P<b>{BOOK_ALTERNATION})\s+(?:says?|said|writes?|wrote|tells?)(?:\W|$))~"};
const PatternCell PREPOSITION_BOOK_PATTERN{"PREPOSITION_BOOK_PATTERN", R"~((?i)^\s+(?:of|in|from)\s+{BOOK_OF_PREFIX}(?P<book>{BOOK_ALTERNATION})\b)~"};
const PatternCell PREPOSITION_BOOK_START_PATTERN{"PREPOSITION_BOOK_START_PATTERN", R"~((?i)^\s+(?P<prep>of|in|from)\s+(?:{BOOK_OF_PREFIX}(?P<book>{BOOK_ALTERNATION})\b|(?:the\s+)?(?:(?:book|gospel|epistle|letter)\s+(?:of|to)\b|chapter\b|(?:next|previous|following|last)\s+chapter\b)))~"};
const PatternCell BOOK_MENTION_PATTERN{"BOOK_MENTION_PATTERN", R"~((?i)(?:\b(?:in|from)\s+{BOOK_OF_PREFIX}|\bthe\s+(?:book|gospel|epistle|letter)\s+(?:of|to)\s+(?:the\s+)?|\b(?:turn|go|open|flip)\s+(?:to\s+)?)(?P<book>{BOOK_ALTERNATION})\b)~"};
const PatternCell BOOK_AT_END_PATTERN{"BOOK_AT_END_PATTERN", R"~((?i)(?:\b(?:to|in|from|of|look\s+at|looking\s+at|read|reading|open)\s+(?:the\s+)?|(?:^|[.?!;:])\s*)(?P<book>{BOOK_ALTERNATION})\W*$)~"};
// Each branch carries its own ^, because an anchor covers only its own side of the |. The second
// branch accepts the listed words in any order, as in " from chapter number".
const PatternCell DANGLING_PREPOSITION_PATTERN{"DANGLING_PREPOSITION_PATTERN", R"~((?i)^,?\s+(?:of|in|from)(?:\s+the)?(?:\s+(?:book|gospel|epistle|letter)\s+(?:of|to)(?:\s+the)?)?[\s,.]*$|^,?\s+(?:of|in|from)(?:\s+(?:the|book|gospel|epistle|letter|of|to|chapter|number))*\s*$)~"};
const PatternCell OF_THE_NTH_CHAPTER_PATTERN{"OF_THE_NTH_CHAPTER_PATTERN", R"~((?i)^,?\s+(?:of|in|from)\s+the\s+(?:first|second|third|fourth|fifth|sixth|seventh|eighth|ninth|tenth|eleventh|twelfth|\d+(?:st|nd|rd|th)|next|previous|following|last)\s+chapter\b)~"};
const PatternCell CHAPTER_OR_DIGIT_NEXT_PATTERN{"CHAPTER_OR_DIGIT_NEXT_PATTERN", R"~((?i)^[,.]?\s+(?:chapter\b|\d))~"};
const PatternCell REFERENCE_END_PATTERN{"REFERENCE_END_PATTERN", R"~((?i)^(?:[,.]?\s+(?:chapter\b|\d)|{CLAUSE_END}|{PLEASE_OR_AMEN}|{SPEECH_VERBS}|\s+(?:and|then|where|which|that)\b))~"};
const PatternCell PRONOUN_FOLLOWS_PATTERN{"PRONOUN_FOLLOWS_PATTERN", R"~((?i)^,?\s+(?:we|i|you|they)\b)~"};
// The text must end in white space or a hyphen after the ordinal, so "the second " matches and
// "the second" does not.
const PatternCell ORDINAL_AT_END_PATTERN{"ORDINAL_AT_END_PATTERN", R"~((?i)\b(?:second|third|next|2nd|3rd)(?:[\s-]+to)?[\s-]+(?:the\s+)?$)~"};
const PatternCell BOOK_CHAPTER_VERSE_AT_END_PATTERN{"BOOK_CHAPTER_VERSE_AT_END_PATTERN", R"~((?i)\b(?P<book>{BOOK_ALTERNATION})\s+(?P<c>\d{1,3}):(?P<v>\d{1,3})\W*$)~"};
// For "John chapter 3" the group at holds "chapter 3" and c holds 3, so the whole phrase can be
// located as well as the number.
const PatternCell BOOK_CHAPTER_AT_END_PATTERN{"BOOK_CHAPTER_AT_END_PATTERN", R"~((?i)\b(?P<book>{BOOK_ALTERNATION})\s+(?P<at>(?:chapter\s+)?(?P<c>\d{1,3}))\W*$)~"};
const PatternCell CHAPTER_COLON_VERSE_START_PATTERN{"CHAPTER_COLON_VERSE_START_PATTERN", R"~(^\s*(?P<c>\d{1,3}):(?P<v>\d{1,3})[,;.]?\s+\p{L})~"};
const PatternCell BOOK_CHAPTER_AND_AT_END_PATTERN{"BOOK_CHAPTER_AND_AT_END_PATTERN", R"~((?i)\b(?P<book>{BOOK_ALTERNATION}){BOOK_CHAPTER_LINK}{CHAPTER_WORD}(?:{SPOKEN_NUMBER})[,.]?\s+and[\s.,]*$)~"};
const PatternCell CHAPTER_AT_END_PATTERN{"CHAPTER_AT_END_PATTERN", R"~((?i)\bchapter\s+(?P<chapter>{PLAIN_NUMBER})\s*[,.]?\s*$)~"};
const PatternCell CHAPTER_NUMBER_AT_END_PATTERN{"CHAPTER_NUMBER_AT_END_PATTERN", R"~((?i)\bchapter\s+(?:number\s+)?(?P<ch>{SPOKEN_NUMBER})[,.]?\s*(?:and\s+)?(?:then\s+)?$)~"};
// A number alone is not enough: "chapter" or a book name must come before it.
const PatternCell CHAPTER_AT_END_WITH_BOOK_PATTERN{"CHAPTER_AT_END_WITH_BOOK_PATTERN", R"~((?i)(?:\bchapter\s+(?:number\s+)?{SPOKEN_NUMBER}|(?:^|[^\p{L}\p{N}])(?:{BOOK_ALTERNATION})[,.]?\s+(?:chapter\s+(?:number\s+)?)?{SPOKEN_NUMBER})[,.]?\s*(?:and\s+)?(?:then\s+)?$)~"};
const PatternCell COLON_DIGIT_START_PATTERN{"COLON_DIGIT_START_PATTERN", R"~(^\s*:\s*\d)~"};
const PatternCell AND_VERSE_AFTER_PATTERN{"AND_VERSE_AFTER_PATTERN", R"~((?i)^,?\s+and\s+(?P<n>{PLAIN_NUMBER})\b)~"};
// Allows punctuation between the word and its number, so "verse, 16" and "verse. Number 16" match.
const PatternCell VERSE_SAID_APART_PATTERN{"VERSE_SAID_APART_PATTERN", R"~((?i)\b(?:verse|vs|v\.?)[\s,.]+(?:number\s+)?(?P<verse>{SPOKEN_NUMBER})\b(?:(?:\s*[-–]\s*|\s+{RANGE_TO})(?P<verseEnd>{SPOKEN_NUMBER})\b)?)~"};
// All parts of the lead-in are optional, so this matches any text, if need be with an empty match
// at its end. A lead-in was found only if the match has some length.
const PatternCell LEAD_IN_AT_END_PATTERN{"LEAD_IN_AT_END_PATTERN", R"~((?i)(?:{LEAD_IN_PHRASES})$)~"};
const PatternCell BOOK_WORD_PATTERN{"BOOK_WORD_PATTERN", R"~((?i)\b(?P<book>{BOOK_ALTERNATION})\b)~"};
const PatternCell NUMBER_AFTER_BOOK_PATTERN{"NUMBER_AFTER_BOOK_PATTERN", R"~((?i)^[,.]?\s+(?P<n>{PLAIN_NUMBER})\b)~"};
// The book group is not checked against the book list; any text before the numbers will do, and
// the name has to be looked up afterwards. "1 John 3:16-4:2" gives "1 John", 3, 16, 4 and 2.
const PatternCell TYPED_CROSS_CHAPTER_PATTERN{"TYPED_CROSS_CHAPTER_PATTERN", R"~((?i)^\s*(?P<book>\S.*?)\s+(?P<c1>\d{1,3})\s*[:.]\s*(?P<v1>\d{1,3})\s*(?:[-–]|\s(?:to|through|thru)\s)\s*(?P<c2>\d{1,3})\s*[:.]\s*(?P<v2>\d{1,3})[\s.]*$)~"};
const PatternCell CHAPTER_LIST_NEXT_PATTERN{"CHAPTER_LIST_NEXT_PATTERN", R"~((?i)^(?:,\s*(?:and\s+)?|\s+and\s+)(?P<n>{PLAIN_NUMBER})\b)~"};
// In "; 4:2-5:1" the 5 has a colon after it, so e stays unset and the match ends after 4:2.
const PatternCell CHAPTER_VERSE_AFTER_COMMA_PATTERN{"CHAPTER_VERSE_AFTER_COMMA_PATTERN", R"~(^\s*[,;]\s*(?:and\s+)?(?P<c>\d{1,3})\s*:\s*(?P<v>\d{1,3})(?:\s*[-–]\s*(?P<e>\d{1,3})\b(?!\s*:))?)~"};
// Groups here go by number: the tens word is 1 and the unit is 2. The look-ahead keeps "to" or
// "through" after the tens from being taken for a unit.
const PatternCell TENS_UNITS_PATTERN{"TENS_UNITS_PATTERN", R"~((?i)\b({TENS_ALTERNATION})[,\s]+(?!verse|chapter|through|to(?:\s)|thru)({UNITS_ALTERNATION})\b)~"};
// The leading "one" is group 1, which moves the tens to 2 and the unit to 3.
const PatternCell ONE_TENS_UNITS_PATTERN{"ONE_TENS_UNITS_PATTERN", R"~((?i)\b(one)\s+({TENS_ALTERNATION})[,\s-]+(?!verse|chapter|through|to(?:\s)|thru)({UNITS_ALTERNATION})\b)~"};
// Group 2 holds what follows "hundred" as one string, such as "twenty three", and is unset for a
// plain "one hundred".
const PatternCell HUNDREDS_PATTERN{"HUNDREDS_PATTERN", R"~((?i)\b({UNITS_ALTERNATION})\s+hundred(?:\s+(?:and\s+)?((?:{TENS_ALTERNATION})(?:[,\s-]+(?:{UNITS_ALTERNATION}))?|{TEENS_ALTERNATION}|{UNITS_ALTERNATION}))?\b)~"};
// The group includes its leading space: "chapters 3 and" gives " 3".
const PatternCell CHAPTERS_AND_PATTERN{"CHAPTERS_AND_PATTERN", R"~((?i)\bchapters(\s+\S+)\s+and\b)~"};
const PatternCell CHAPTERS_WORD_PATTERN{"CHAPTERS_WORD_PATTERN", R"~((?i)\bchapters\b)~"};
const PatternCell MULTIPLE_SPACES_PATTERN{"MULTIPLE_SPACES_PATTERN", R"~(\s{2,})~"};
const PatternCell NEXT_VERSE_NAVIGATION{"NEXT_VERSE_NAVIGATION", R"~((?i)\b(?:next\s+(?:verse|scripture)|(?:go|move|skip|let\s+(?:us\s+)?go)\s+(?:on\s+)?to\s+the\s+next\s+verse|(?:go|move)\s+forward\s+(?:one|a\s+verse)|(?:one|a\s+verse)\s+forward)(?!\s+chapter)\b)~"};
// NAVIGATION_LEAD_IN and NAVIGATION_TAIL make the command stand as a sentence of its own. "Okay,
// let us move forward." matches, but "move forward in faith" does not, because the tail accepts
// only punctuation, a few closing words or the end of the text.
const PatternCell NEXT_ONE_COMMAND{"NEXT_ONE_COMMAND", R"~((?i){NAVIGATION_LEAD_IN}(?:(?:go|move|skip)\s+(?:on\s+)?to\s+the\s+next(?:\s+one)?|(?:go|move)\s+forward|(?:(?:look\s+at|read)\s+)?(?:the\s+)?next\s+one)\b{NAVIGATION_TAIL})~"};
const PatternCell PREVIOUS_VERSE_NAVIGATION{"PREVIOUS_VERSE_NAVIGATION", R"~((?i)\b(?:go\s+back\s+(?:one\s+verse|one|a\s+verse)|back\s+(?:one\s+verse|one|a\s+verse)|one(?:\s+verse)?\s+back|previous\s+(?:verse|scripture)|prior\s+verse)\b)~"};
const PatternCell GO_BACK_COMMAND{"GO_BACK_COMMAND", R"~((?i){NAVIGATION_LEAD_IN}(?:go\s+back|(?:(?:look\s+at|read|go\s+(?:back\s+)?to|back\s+to)\s+)?(?:the\s+)?previous\s+one)\b{NAVIGATION_TAIL})~"};
// The bare word is one of the branches, so "verse 5" matches as well as "go to verse 5". Group 1
// is the number in both.
const PatternCell VERSE_NAVIGATION{"VERSE_NAVIGATION", R"~((?i)\b(?:go\s+to\s+verse|jump\s+to\s+verse|skip\s+to\s+verse|verse)\s+({PLAIN_NUMBER})\b)~"};
const PatternCell NEXT_CHAPTER_NAVIGATION{"NEXT_CHAPTER_NAVIGATION", R"~((?i)\b(?:next\s+chapter|move\s+to\s+(?:the\s+)?next\s+chapter)\b)~"};
const PatternCell PREVIOUS_CHAPTER_NAVIGATION{"PREVIOUS_CHAPTER_NAVIGATION", R"~((?i)\b(?:previous\s+chapter|last\s+chapter|(?:go\s+)?back\s+(?:a\s+)?chapter|prior\s+chapter)\b)~"};
const PatternCell CHAPTER_NAVIGATION{"CHAPTER_NAVIGATION", R"~((?i)\b(?:(?:(?:go|move)(?:\s+on)?|jump|skip|turn)\s+(?:with\s+me\s+)?to\s+chapter|chapter)\s+({PLAIN_NUMBER})\b)~"};
const PatternCell CHAPTER_COMMAND{"CHAPTER_COMMAND", R"~((?i){NAVIGATION_LEAD_IN}(?:(?:look\s+at|come\s+to|open(?:\s+your\s+bibles?)?\s+to|turn\s+over\s+to)\s+|next[,\s]+)?chapter\s+({PLAIN_NUMBER})\b{NAVIGATION_TAIL})~"};
const PatternCell GO_TO_NUMBER_NAVIGATION{"GO_TO_NUMBER_NAVIGATION", R"~((?i)\b(?:(?:let'?s?\s+)?(?:go|jump|skip|move)\s+to)\s+({PLAIN_NUMBER})\b)~"};
// Group 1 is the phrase "back to 5" and group 2 its number. Unlike NAVIGATION_TAIL, the look-ahead
// has no branch for the end of the text: "go back to 5." matches, and "go back to 5" with nothing
// after it does not.
const PatternCell BACK_TO_NUMBER_COMMAND{"BACK_TO_NUMBER_COMMAND", R"~((?i)(?:^|(?<=[.!?;:]\s))[,\s]*(?:(?:so|now|okay|ok|alright|and)[,\s]+)?(?:(?:let\s+(?:us\s+)?)?(?:go|come|turn|jump|skip|move)\s+)?(back\s+to\s+({PLAIN_NUMBER}))\b(?=\s*[.,!?;:]|\s+(?:please|again|now|and|so|okay|ok|then)\b))~"};
const PatternCell CLEANUP_POSSESSIVE_PATTERN{"CLEANUP_POSSESSIVE_PATTERN", R"~(['‘’`´]s\b)~"};
// The straight apostrophe is not in the class, so text that already uses it is left alone.
const PatternCell CLEANUP_APOSTROPHE_PATTERN{"CLEANUP_APOSTROPHE_PATTERN", R"~([‘’`´])~"};
const PatternCell CLEANUP_DOUBLE_QUOTE_PATTERN{"CLEANUP_DOUBLE_QUOTE_PATTERN", R"~([“”])~"};
const PatternCell CLEANUP_DASH_PATTERN{"CLEANUP_DASH_PATTERN", R"~([–—])~"};
const PatternCell HESITATION_PATTERN{"HESITATION_PATTERN", R"~((?i)\b(?:uh|um|ah|er|like,?)\b)~"};
const PatternCell PLURAL_VERSES_PATTERN{"PLURAL_VERSES_PATTERN", R"~((?i)\bverses\b)~"};
// Group 2 is either the second number with its leading space, as in "3 versus 16", or the
// punctuation that ends the text. In the second case it can be empty.
const PatternCell NUMBER_VERSUS_NUMBER_PATTERN{"NUMBER_VERSUS_NUMBER_PATTERN", R"~((?i)\b(\d+|{NUMBER_WORD_ALTERNATION})\s+versus(\s+\d+\b|\s*[.,;:!?]*\s*$))~"};
// Group 2 is the comma or an empty string, so a replacement can put it back. "3, verse in 16 to
// 18" gives "3", "," and "16 to 18".
const PatternCell CHAPTER_VERSE_IN_RANGE_PATTERN{"CHAPTER_VERSE_IN_RANGE_PATTERN", R"~((?i)\b(\d+)(,?)\s+verse\s+in\s+(\d+\s*(?:-|through|to)\s*\d+)\b)~"};
// Group 1 keeps the word as it was said, singular or plural.
const PatternCell CHAPTER_NUMBER_WORD_PATTERN{"CHAPTER_NUMBER_WORD_PATTERN", R"~((?i)\b(chapters?)\s+number\s+)~"};
const PatternCell VERSE_NUMBER_WORD_PATTERN{"VERSE_NUMBER_WORD_PATTERN", R"~((?i)\bverse\s+number\s+)~"};

// The list is kept by hand: a cell added above must be added here too, or the test that compiles
// the listed cells will not reach it. Listing a cell does not compile it.
const std::vector<const PatternCell*>& all_pattern_cells() {
  static const std::vector<const PatternCell*> cells = {
      &BOOK_CHAPTER_COLON_VERSE_PATTERN,
      &BOOK_CHAPTER_VERSE_PATTERN,
      &BOOK_CHAPTER_VERSE_WORD_PATTERN,
      &BOOK_WORDS_CHAPTER_VERSE_PATTERN,
      &BOOK_VERSE_PATTERN,
      &AND_FORM_PATTERN,
      &AND_FORM_WHOLE_PATTERN,
      &BOOK_CHAPTER_WORD_VERSE_PATTERN,
      &BOOK_CHAPTER_ONLY_PATTERN,
      &CHAPTER_VERSE_PATTERN,
      &NUMBER_VERSE_PATTERN,
      &VERSE_ONLY_PATTERN,
      &WHICH_VERSES_PATTERN,
      &BOOK_CHAPTER_WHICH_VERSES_PATTERN,
      &WHICH_VERSES_OF_BOOK_PATTERN,
      &BOOK_CHAPTER_WHICH_AT_END_PATTERN,
      &FIRST_LAST_VERSES_COUNTED_PATTERN,
      &FIRST_LAST_VERSES_PATTERN,
      &VERSES_WORD_PATTERN,
      &BUT_ONE_PATTERN,
      &VERSE_LIST_PATTERN,
      &VERSE_RANGE_ITEM_PATTERN,
      &LIST_TAIL_PATTERN,
      &COMMA_ONLY_PATTERN,
      &VERSE_WORD_PATTERN,
      &CHAPTER_WORD_PATTERN,
      &END_OF_CHAPTER_PATTERN,
      &BOOK_CHAPTER_COLON_AT_END_PATTERN,
      &VERSES_OF_BOOK_PATTERN,
      &VERSES_THEN_PREPOSITION_AT_END_PATTERN,
      &RANGE_END_START_PATTERN,
      &RANGE_CONTINUATION_PATTERN,
      &RUN_TOGETHER_RANGE_PATTERN,
      &NUMBER_DASH_NUMBER_PATTERN,
      &NUMBER_ONLY_PATTERN,
      &NUMBER_ONLY_LIST_PATTERN,
      &BARE_NUMBER_UTTERANCE_PATTERN,
      &BOOK_AFTER_PREPOSITION_PATTERN,
      &BOOK_SPEAKS_PATTERN,
      &PREPOSITION_BOOK_PATTERN,
      &PREPOSITION_BOOK_START_PATTERN,
      &BOOK_MENTION_PATTERN,
      &BOOK_AT_END_PATTERN,
      &DANGLING_PREPOSITION_PATTERN,
      &OF_THE_NTH_CHAPTER_PATTERN,
      &CHAPTER_OR_DIGIT_NEXT_PATTERN,
      &REFERENCE_END_PATTERN,
      &PRONOUN_FOLLOWS_PATTERN,
      &ORDINAL_AT_END_PATTERN,
      &BOOK_CHAPTER_VERSE_AT_END_PATTERN,
      &BOOK_CHAPTER_AT_END_PATTERN,
      &CHAPTER_COLON_VERSE_START_PATTERN,
      &BOOK_CHAPTER_AND_AT_END_PATTERN,
      &CHAPTER_AT_END_PATTERN,
      &CHAPTER_NUMBER_AT_END_PATTERN,
      &CHAPTER_AT_END_WITH_BOOK_PATTERN,
      &COLON_DIGIT_START_PATTERN,
      &AND_VERSE_AFTER_PATTERN,
      &CHAPTER_LIST_NEXT_PATTERN,
      &CHAPTER_VERSE_AFTER_COMMA_PATTERN,
      &VERSE_SAID_APART_PATTERN,
      &BOOK_WORD_PATTERN,
      &LEAD_IN_AT_END_PATTERN,
      &NUMBER_AFTER_BOOK_PATTERN,
      &TYPED_CROSS_CHAPTER_PATTERN,
      &TENS_UNITS_PATTERN,
      &ONE_TENS_UNITS_PATTERN,
      &HUNDREDS_PATTERN,
      &CHAPTERS_AND_PATTERN,
      &CHAPTERS_WORD_PATTERN,
      &MULTIPLE_SPACES_PATTERN,
      &NEXT_VERSE_NAVIGATION,
      &NEXT_ONE_COMMAND,
      &PREVIOUS_VERSE_NAVIGATION,
      &GO_BACK_COMMAND,
      &VERSE_NAVIGATION,
      &NEXT_CHAPTER_NAVIGATION,
      &PREVIOUS_CHAPTER_NAVIGATION,
      &CHAPTER_NAVIGATION,
      &CHAPTER_COMMAND,
      &GO_TO_NUMBER_NAVIGATION,
      &BACK_TO_NUMBER_COMMAND,
      &CLEANUP_POSSESSIVE_PATTERN,
      &CLEANUP_APOSTROPHE_PATTERN,
      &CLEANUP_DOUBLE_QUOTE_PATTERN,
      &CLEANUP_DASH_PATTERN,
      &HESITATION_PATTERN,
      &PLURAL_VERSES_PATTERN,
      &NUMBER_VERSUS_NUMBER_PATTERN,
      &CHAPTER_VERSE_IN_RANGE_PATTERN,
      &CHAPTER_NUMBER_WORD_PATTERN,
      &VERSE_NUMBER_WORD_PATTERN,
  };
  return cells;
}

// Unlike all_pattern_cells, this compiles its cells before it returns, so the first call pays the
// whole cost and later ones only return the list.
const std::vector<const PatternCell*>& navigation_patterns() {
  // A static local is set up once even when threads race. If a pattern panics during the set-up,
  // the list stays unset and the next call starts over.
  static const std::vector<const PatternCell*> cells = [] {
    std::vector<const PatternCell*> c = {
        &NEXT_VERSE_NAVIGATION,   &NEXT_ONE_COMMAND,        &PREVIOUS_VERSE_NAVIGATION,
        &GO_BACK_COMMAND,         &VERSE_NAVIGATION,        &NEXT_CHAPTER_NAVIGATION,
        &PREVIOUS_CHAPTER_NAVIGATION, &CHAPTER_NAVIGATION,  &CHAPTER_COMMAND,
        &GO_TO_NUMBER_NAVIGATION, &BACK_TO_NUMBER_COMMAND,
    };
    for (const auto* cell : c) cell->get();
    return c;
  }();
  return cells;
}

}  // namespace vantora::scripture
