#include "app/scripture/live/engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "app/bible/queries.h"
#include "app/scripture/book_names.h"
#include "app/scripture/context_finder.h"
#include "app/scripture/continuation.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/finder.h"
#include "app/scripture/live/read_along.h"
#include "app/scripture/live/verse_words.h"
#include "app/scripture/normalize.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_engine.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/pronunciation.h"
#include "app/scripture/typed_query.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {
namespace {

// Ids carry a count that is unique for the whole run: lookups on a fresh
// engine and live detections in the same millisecond never share an id.
std::atomic<uint64_t> g_verse_ids{0};

const base::Clock& clock_of(const ScriptureEngine& e) { return e.clock ? *e.clock : *base::system_clock(); }

std::string join_spaces(const std::vector<std::string>& texts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < texts.size(); ++i) {
    if (i) out += ' ';
    out += texts[i];
  }
  return out;
}

// The last chapter and verse numbers come from the rows the verse-words
// table was read from (every row of the file, whichever column) once it is
// there, instead of a query each.
int64_t last_chapter_or_zero(bible::BibleDb& db, std::string_view book) {
  if (const auto table = kept_verse_words_table(db, "KJV")) {
    const auto number = bible::book_number_by_name(db, book);
    return number ? table->last_chapter(*number) : 0;
  }
  auto n = bible::last_chapter_number(db, book);
  return n ? *n : 0;
}

int64_t last_verse_or_zero(bible::BibleDb& db, std::string_view book, int64_t chapter) {
  if (const auto table = kept_verse_words_table(db, "KJV")) {
    const auto number = bible::book_number_by_name(db, book);
    return number ? table->last_verse(*number, chapter) : 0;
  }
  auto n = bible::last_verse_number(db, book, chapter);
  return n ? *n : 0;
}

// The parser's and-form ("Acts 2 and 48") as the whole text.
bool is_chapter_and_verse_phrase(std::string_view text) {
  return AND_FORM_WHOLE_PATTERN->is_match(trim_unicode_space(text));
}

bool ends_with_question_mark(std::string_view text) {
  std::string_view t = trim_end_unicode_space(text);
  // Closing quotes and brackets after the question mark do not count.
  while (!t.empty()) {
    size_t start = floor_char_boundary(t, t.size() - 1);
    std::string_view last = t.substr(start);
    if (last == "\"" || last == "'" || last == ")" || last == "]" || last == "}" || last == "\xE2\x80\x9D" ||
        last == "\xE2\x80\x99" || last == "\xC2\xBB") {
      t = trim_end_unicode_space(t.substr(0, start));
      continue;
    }
    return last == "?";
  }
  return false;
}

ScriptureReference correct_and_form_verse(bible::BibleDb& db, const ScriptureReference& r) {
  ScriptureReference c = r;
  if (!is_chapter_and_verse_phrase(r.raw)) return c;
  const int64_t v = last_verse_or_zero(db, r.book, r.chapter);
  if (v > 0 && v < r.verseStart) {
    c.verseStart = 1;
    c.verseEnd.reset();
  }
  return c;
}

// "verse sixty" where the chapter has no sixtieth verse: the recogniser hears
// a teen as its tens word often enough ("sixty" for "sixteen") that the teen
// is the verse when it is one and the tens word cannot be.
std::optional<int64_t> teen_for_tens_verse(const ScriptureReference& r, int64_t verses) {
  if (r.verseEnd || r.verseStart < 30 || r.verseStart > 90 || r.verseStart % 10 != 0) return std::nullopt;
  static constexpr std::string_view TENS[] = {"thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
  std::string_view raw = trim_end_unicode_space(r.raw);
  const std::string_view word = TENS[r.verseStart / 10 - 3];
  if (raw.size() < word.size() || !equal_ignoring_ascii_case(raw.substr(raw.size() - word.size()), word) ||
      (raw.size() > word.size() && raw[raw.size() - word.size() - 1] != ' '))
    return std::nullopt;
  const int64_t teen = r.verseStart / 10 + 10;
  return teen <= verses ? std::optional(teen) : std::nullopt;
}

// "job chapter eleven verse thirty five": Job 11 has twenty verses, and the
// recogniser writes "job", an everyday word, for "john", one sound apart. A
// reference that cannot be in the book whose everyday-word name was heard is
// read in the nearest-sounding book it can be in, unless another as near
// could hold it too. A name that is no everyday word was meant ("John 22:1"
// is no verse, and is said so).
constexpr double MOST_SOUND_ALIKE_DISTANCE = 0.34;

std::optional<ScriptureReference> in_book_that_sounds_alike(bible::BibleDb& db, const ScriptureReference& r) {
  const auto said = clean_words(r.raw);
  const auto names = spoken_book_names(r.book);
  const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    const std::string base = name.substr(name.rfind(' ') + 1);
    return is_everyday_book_word(base) && std::find(said.begin(), said.end(), base) != said.end();
  });
  if (!named) return std::nullopt;
  std::optional<SoundAlike> found;
  for (auto& alike : books_sounding_like(r.book, MOST_SOUND_ALIKE_DISTANCE)) {
    if (found && alike.distance > found->distance + 1e-9) break;
    if (r.chapter > last_chapter_or_zero(db, alike.book) || r.verseStart > last_verse_or_zero(db, alike.book, r.chapter))
      continue;
    if (found) return std::nullopt;
    found = std::move(alike);
  }
  if (!found) return std::nullopt;
  ScriptureReference heard = r;
  heard.book = found->book;
  return heard;
}

// The preacher most often reads the verse just named. Where the words after
// a reference share next to nothing with its verse but clearly follow
// another one the recogniser may have heard it as (another verse of the
// chapter, the same verse of another book, or of another chapter of the
// book), that one was said: "luke chapter twenty four verses thirty eight
// he is not here but is risen" is Luke 24:6.
constexpr size_t WORDS_READ_COMPARED = 16;
// A verse is taken as read on at least this many of its words in order, two
// of them not stop words, three of them one after another as in the verse,
// and more of both kinds than the verse named and than any other.
constexpr size_t WORDS_READ_TO_MEND = 4;
constexpr size_t CONTENT_WORDS_READ_TO_MEND = 2;
constexpr size_t WORDS_READ_IN_A_ROW = 3;
constexpr size_t WORDS_READ_BEYOND_NAMED = 3;
// Or, where the verse's words are mostly short ones ("he is not here but"),
// this many one after another as in the verse, one of them not a stop word.
constexpr size_t WORDS_READ_IN_A_LONG_ROW = 5;
// A short verse heard whole, word for word ("jesus wept"), is read clearly
// where it has two words that are not stop words.
constexpr size_t CONTENT_WORDS_OF_A_WHOLE_VERSE = 2;

// The words heard after a reference that are compared with verses.
std::vector<std::string> words_heard_after(std::string_view text) {
  auto heard = read_along_words(text);
  if (heard.size() > WORDS_READ_COMPARED) heard.resize(WORDS_READ_COMPARED);
  return heard;
}

// The heard words found in the verse in the same order, the words that are
// not stop words counted first.
WordsRead words_read_of(std::string_view verse_text, const std::vector<std::string>& heard) {
  const auto verse = read_along_words(verse_text);
  std::vector<WordsRead> row(verse.size() + 1), next(verse.size() + 1);
  std::vector<size_t> run(verse.size() + 1), next_run(verse.size() + 1);
  size_t longest_run = 0;
  for (const auto& h : heard) {
    const bool stop = is_read_along_stop_word(h);
    for (size_t j = 1; j <= verse.size(); ++j) {
      next[j] = more_read(row[j], next[j - 1]) ? row[j] : next[j - 1];
      next_run[j] = 0;
      if (verse[j - 1] == h) {
        const WordsRead taken{row[j - 1].words + 1, row[j - 1].content + (stop ? 0 : 1)};
        if (more_read(taken, next[j])) next[j] = taken;
        next_run[j] = run[j - 1] + 1;
        longest_run = std::max(longest_run, next_run[j]);
      }
    }
    std::swap(row, next);
    std::swap(run, next_run);
  }
  WordsRead out = row[verse.size()];
  out.in_a_row = longest_run;
  out.whole = verse.size() >= 2 && longest_run == verse.size();
  return out;
}

// A verse's text in the translation shown, or in the KJV where it has none.
std::optional<std::string> verse_text_or_kjv(bible::BibleDb& db, std::string_view book, int64_t chapter,
                                             int64_t verse, const std::string& translation) {
  auto t = bible::verse_text(db, book, chapter, verse, translation);
  if (!t && translation != "KJV") t = bible::verse_text(db, book, chapter, verse, "KJV");
  return t ? std::optional(std::move(t->text)) : std::nullopt;
}

// The verse most read of those offered, and how much of the next best.
struct MostRead {
  std::optional<ScriptureReference> verse;
  WordsRead read, runner_up;

  void offer(std::string_view book, int64_t chapter, int64_t verse_number, const WordsRead& r) {
    if (verse && !more_read(r, read)) {
      if (more_read(r, runner_up)) runner_up = r;
      return;
    }
    if (verse) runner_up = read;
    verse = ScriptureReference{};
    verse->book = std::string(book);
    verse->chapter = chapter;
    verse->verseStart = verse_number;
    read = r;
  }
  // What a read must be more than to change anything here: the runner-up,
  // never above the most read, once a verse has been offered.
  const WordsRead* to_beat() const { return verse ? &runner_up : nullptr; }
  // Read clearly: enough of it, and more of both kinds of word than any
  // other verse. A long run, where `long_row` allows it, needs only as many
  // words that are not stop words as the next best, and clearly more words.
  bool clear(size_t content, size_t in_a_row, std::optional<size_t> long_row) const {
    if (!verse) return false;
    if (read.content > runner_up.content && read.words > runner_up.words &&
        ((read.content >= content && read.in_a_row >= in_a_row) ||
         (read.whole && read.content >= CONTENT_WORDS_OF_A_WHOLE_VERSE)))
      return true;
    return long_row && read.in_a_row >= *long_row && read.content >= 1 && read.content >= runner_up.content &&
           read.words >= runner_up.words + WORDS_READ_BEYOND_NAMED;
  }
};

// The verses of the translation shown, as words read once for all finals,
// with the KJV's where it has no text; the heard words as each table's own
// word numbers.
class VersesHeard {
 public:
  VersesHeard(bible::BibleDb& db, const std::string& translation, const std::vector<std::string>& heard)
      : db_(db), heard_(heard) {
    shown_.table = verse_words_table(db, translation);
    if (translation != "KJV") kjv_.table = verse_words_table(db, "KJV");
  }
  bool ready() const { return shown_.table != nullptr; }
  const std::shared_ptr<const VerseWordsTable>& shown_table() const { return shown_.table; }
  const std::shared_ptr<const VerseWordsTable>& kjv_table() const { return kjv_.table; }
  std::optional<int64_t> book_number(std::string_view book) const { return bible::book_number_by_name(db_, book); }
  // The file's number of each of `BOOK_NAMES`, looked up once for the
  // tables they are read with (the same open file).
  struct BookNumbers {
    std::weak_ptr<const VerseWordsTable> table;
    std::array<std::optional<int64_t>, BOOK_NAMES.size()> numbers;
    // Where the file numbers the books of `BOOK_NAMES` it has in their order
    // (each below `names.size()`): the name of each number, -1 for none.
    std::vector<int8_t> names;
  };
  const BookNumbers& kept_book_numbers() const {
    thread_local BookNumbers kept;
    if (kept.table.owner_before(shown_.table) || shown_.table.owner_before(kept.table) || kept.table.expired()) {
      for (size_t i = 0; i < BOOK_NAMES.size(); ++i) kept.numbers[i] = book_number(BOOK_NAMES[i]);
      kept.names.clear();
      int64_t before = -1;
      bool in_order = true;
      for (const auto& n : kept.numbers)
        if (n) {
          in_order = in_order && *n > before && *n < 4096;
          before = *n;
        }
      if (in_order) {
        kept.names.assign(static_cast<size_t>(before + 1), -1);
        for (size_t i = 0; i < BOOK_NAMES.size(); ++i)
          if (kept.numbers[i]) kept.names[static_cast<size_t>(*kept.numbers[i])] = static_cast<int8_t>(i);
      }
      kept.table = shown_.table;
    }
    return kept;
  }
  const std::array<std::optional<int64_t>, BOOK_NAMES.size()>& book_numbers() const {
    return kept_book_numbers().numbers;
  }
  // The same chapter and verse in each book of `BOOK_NAMES` the file has, in
  // their order, as `verse` reads it: `f(name index, read)` for each read
  // more than `than()` answers before it. From the table's index of that
  // verse across the books when the translation shown has every text and
  // the index reaches the numbers; false, with nothing read, otherwise.
  template <class Than, class F>
  bool same_verse_in_books(int64_t chapter, int64_t verse, Than&& than, F&& f) {
    if (kjv_.table || !shown_.table) return false;
    const BookNumbers& kept = kept_book_numbers();
    if (kept.names.empty()) return false;
    const auto found = shown_.table->same_verse_in_books(chapter, verse);
    if (!found) return false;
    const auto& heard = shown_.heard_of(heard_);
    for (const auto& at : *found) {
      if (at.number >= kept.names.size() || kept.names[at.number] < 0) continue;
      if (auto read = shown_.table->read_beyond(at, heard, than())) f(static_cast<size_t>(kept.names[at.number]), *read);
    }
    return true;
  }
  // The same verse in each chapter of the book from the first, as `verse`
  // reads it: `f(chapter, read)`, from the table's index where it can, as
  // above.
  template <class Than, class F>
  bool same_verse_in_chapters(int64_t book, int64_t verse, Than&& than, F&& f) {
    if (kjv_.table || !shown_.table) return false;
    const auto found = shown_.table->same_verse_in_chapters(book, verse);
    if (!found) return false;
    const auto& heard = shown_.heard_of(heard_);
    for (const auto& at : *found)
      if (at.number >= 1)
        if (auto read = shown_.table->read_beyond(at, heard, than())) f(static_cast<int64_t>(at.number), *read);
    return true;
  }
  // A verse's text in the translation shown, or in the KJV where it has none.
  // Where `than` is given, nothing too where the read is not more than it.
  std::optional<WordsRead> verse(int64_t book, int64_t chapter, int64_t verse, const WordsRead* than = nullptr) {
    for (Side* side : {&shown_, &kjv_})
      if (side->table)
        if (const auto* v = side->table->verse(book, chapter, verse))
          return side->table->read_beyond(*v, side->heard_of(heard_), than);
    return std::nullopt;
  }
  // Each verse of a chapter with a text, of the translation shown, else of
  // the KJV, whose read may be more than what `than` answers before it.
  template <class Than, class F>
  void chapter(int64_t book, int64_t chapter, Than&& than, F&& f) {
    for (Side* side : {&shown_, &kjv_})
      if (side->table)
        if (const auto verses = side->table->chapter(book, chapter); !verses.empty()) {
          for (const auto& v : verses)
            if (auto read = side->table->read_beyond(v, side->heard_of(heard_), than())) f(v.number, *read);
          return;
        }
  }
  int64_t last_chapter(int64_t book) const { return shown_.table->last_chapter(book); }
  // The most any verse can read of the heard words: those some verse of
  // either table has at all.
  WordsRead most_readable() {
    WordsRead most;
    for (Side* side : {&shown_, &kjv_})
      if (side->table) {
        const auto& h = side->heard_of(heard_);
        WordsRead known;
        for (size_t i = 0; i < h.ids.size(); ++i)
          if (h.ids[i] != VerseWordsTable::NO_WORD) {
            ++known.words;
            if (!h.stop[i]) ++known.content;
          }
        most.words = std::max(most.words, known.words);
        most.content = std::max(most.content, known.content);
      }
    return most;
  }

 private:
  struct Side {
    std::shared_ptr<const VerseWordsTable> table;
    std::optional<VerseWordsTable::Heard> heard;
    const VerseWordsTable::Heard& heard_of(const std::vector<std::string>& words) {
      if (!heard) heard = table->heard(words);
      return *heard;
    }
  };
  bible::BibleDb& db_;
  const std::vector<std::string>& heard_;
  Side shown_, kjv_;
};

// How sure a reading must be: enough to mend a final's reference, or only
// enough to doubt an interim's (the final, which hears more, decides).
enum class ReadFor { Mend, Doubt };

// What the words heard after a reference read as: the verse named, and the
// verse most read of those they may have been heard for, looked for once
// asked.
struct Reading {
  WordsRead named;
  std::optional<MostRead> most;
};

// An interim's doubt and then the final's mend read the same words against
// the same verses, each with its own bar: the last few readings are kept
// per thread, by the tables and the words they were made of.
class ReadingMemo {
 public:
  template <class Named>
  Reading& reading(const VersesHeard& verses, const ScriptureReference& r, const std::vector<std::string>& heard,
                   Named&& named) {
    for (size_t i = 0; i < used_; ++i) {
      Entry& e = entries_[i];
      if (same_table(e.shown, verses.shown_table()) && same_table(e.kjv, verses.kjv_table()) &&
          e.chapter == r.chapter && e.verse == r.verseStart && e.book == r.book && e.heard == heard)
        return e.reading;
    }
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    used_ = std::max(used_, next_ == 0 ? entries_.size() : next_);
    e.shown = verses.shown_table();
    e.kjv = verses.kjv_table();
    e.book = r.book;
    e.chapter = r.chapter;
    e.verse = r.verseStart;
    e.heard = heard;
    e.reading = Reading{named(), std::nullopt};
    return e.reading;
  }

 private:
  // The same table, not only one at the same address: a table let go of
  // and another made in its place are told apart.
  static bool same_table(const std::weak_ptr<const VerseWordsTable>& kept,
                         const std::shared_ptr<const VerseWordsTable>& table) {
    return !kept.owner_before(table) && !table.owner_before(kept);
  }
  struct Entry {
    std::weak_ptr<const VerseWordsTable> shown, kjv;
    std::string book;
    int64_t chapter = 0, verse = 0;
    std::vector<std::string> heard;
    Reading reading;
  };
  std::array<Entry, 8> entries_;
  size_t next_ = 0;
  size_t used_ = 0;
};

// The verse other than the one named that the words read most: another
// verse of the chapter, the same verse of another book, or of another
// chapter of the book.
MostRead most_read_instead(VersesHeard& verses, const ScriptureReference& r, std::optional<int64_t> book) {
  MostRead most;
  // A verse whose read cannot change the most read or the runner-up is not
  // read through.
  if (book)
    verses.chapter(*book, r.chapter, [&] { return most.to_beat(); }, [&](int64_t verse, const WordsRead& read) {
      if (verse != r.verseStart) most.offer(r.book, r.chapter, verse, read);
    });
  const bool indexed = verses.same_verse_in_books(
      r.chapter, r.verseStart, [&] { return most.to_beat(); }, [&](size_t i, const WordsRead& read) {
        if (const std::string_view other = BOOK_NAMES[i]; !equal_ignoring_ascii_case(other, r.book))
          most.offer(other, r.chapter, r.verseStart, read);
      });
  const auto& numbers = verses.book_numbers();
  for (size_t i = 0; i < BOOK_NAMES.size() && !indexed; ++i)
    if (const std::string_view other = BOOK_NAMES[i]; !equal_ignoring_ascii_case(other, r.book))
      if (const auto number = numbers[i])
        if (auto read = verses.verse(*number, r.chapter, r.verseStart, most.to_beat()))
          most.offer(other, r.chapter, r.verseStart, *read);
  const bool chapters_indexed =
      book && verses.same_verse_in_chapters(
                  *book, r.verseStart, [&] { return most.to_beat(); }, [&](int64_t c, const WordsRead& read) {
                    if (c != r.chapter) most.offer(r.book, c, r.verseStart, read);
                  });
  for (int64_t c = 1, last = book && !chapters_indexed ? verses.last_chapter(*book) : 0; c <= last; ++c)
    if (c != r.chapter)
      if (auto read = verses.verse(*book, c, r.verseStart, most.to_beat())) most.offer(r.book, c, r.verseStart, *read);
  return most;
}

std::optional<ScriptureReference> verse_read_after(bible::BibleDb& db, const ScriptureReference& r,
                                                   const std::vector<std::string>& heard,
                                                   const std::string& translation, ReadFor purpose = ReadFor::Mend) {
  if (heard.size() < WORDS_READ_TO_MEND || r.verseEnd || r.isRelative.value_or(false) || r.chapter < 1 ||
      r.verseStart < 1)
    return std::nullopt;
  VersesHeard verses(db, translation, heard);
  if (!verses.ready()) return std::nullopt;
  const auto book = verses.book_number(r.book);
  thread_local ReadingMemo memo;
  Reading& reading = memo.reading(verses, r, heard, [&] {
    return book ? verses.verse(*book, r.chapter, r.verseStart).value_or(WordsRead{}) : WordsRead{};
  });
  const WordsRead named = reading.named;
  // No other verse can then be read by enough more words than this one.
  if (purpose == ReadFor::Mend && named.words + WORDS_READ_BEYOND_NAMED > heard.size()) return std::nullopt;
  // Nor where too few of the heard words are in any verse: no other verse is
  // read through then.
  if (purpose == ReadFor::Mend && !reading.most) {
    const WordsRead most = verses.most_readable();
    if (most.words < std::max(WORDS_READ_TO_MEND, named.words + WORDS_READ_BEYOND_NAMED) ||
        most.content <= named.content)
      return std::nullopt;
  }
  if (!reading.most) reading.most = most_read_instead(verses, r, book);
  const MostRead most = *reading.most;
  if (purpose == ReadFor::Doubt) {
    // A few of its words in a row, more of them not stop words than the
    // named verse's.
    if (!most.verse || most.read.content < CONTENT_WORDS_READ_TO_MEND || most.read.in_a_row < WORDS_READ_IN_A_ROW ||
        most.read.content <= named.content)
      return std::nullopt;
  } else if (!most.clear(CONTENT_WORDS_READ_TO_MEND, WORDS_READ_IN_A_ROW, WORDS_READ_IN_A_LONG_ROW) ||
             most.read.words < WORDS_READ_TO_MEND ||
             most.read.words < named.words + WORDS_READ_BEYOND_NAMED || most.read.content <= named.content) {
    return std::nullopt;
  }
  ScriptureReference said = r;
  said.book = most.verse->book;
  said.chapter = most.verse->chapter;
  said.verseStart = most.verse->verseStart;
  return said;
}

// "chapter six verse five" with no book heard before it, and the verse read
// after it ("love the lord thy god with all thine heart"): the book whose
// verse of that number was read, when one was read clearly. With no book
// said, more of the verse must be heard than where one was.
constexpr size_t CONTENT_WORDS_READ_WITHOUT_BOOK = 3;
constexpr size_t WORDS_READ_IN_A_ROW_WITHOUT_BOOK = 4;
// Or many words that are not stop words, in a shorter run: "after the fire
// is still small voice" for "after the fire a still small voice".
constexpr size_t MANY_CONTENT_WORDS_READ_WITHOUT_BOOK = 5;

std::optional<ScriptureReference> bookless_verse_read(bible::BibleDb& db, const std::string& normalized,
                                                      const ScripturePattern& pattern, const std::string& translation) {
  MatchIterator it(pattern, normalized);
  while (auto caps = it.next()) {
    const int64_t chapter = parse_number_word(caps->text_or_empty("chapter"));
    const int64_t verse = parse_number_word(caps->text_or_empty("verse"));
    if (chapter < 1 || verse < 1 || caps->has("verseEnd")) continue;
    const auto heard = words_heard_after(std::string_view(normalized).substr(caps->end()));
    VersesHeard verses(db, translation, heard);
    if (!verses.ready()) return std::nullopt;
    MostRead most;
    const bool indexed = verses.same_verse_in_books(
        chapter, verse, [&] { return most.to_beat(); },
        [&](size_t i, const WordsRead& read) { most.offer(BOOK_NAMES[i], chapter, verse, read); });
    const auto& numbers = verses.book_numbers();
    for (size_t i = 0; i < BOOK_NAMES.size() && !indexed; ++i)
      if (const auto number = numbers[i])
        if (auto read = verses.verse(*number, chapter, verse, most.to_beat()))
          most.offer(BOOK_NAMES[i], chapter, verse, *read);
    if (!most.clear(CONTENT_WORDS_READ_WITHOUT_BOOK, WORDS_READ_IN_A_ROW_WITHOUT_BOOK, std::nullopt) &&
        !most.clear(MANY_CONTENT_WORDS_READ_WITHOUT_BOOK, WORDS_READ_IN_A_ROW, std::nullopt))
      continue;
    ScriptureReference r = *most.verse;
    r.confidence = 0.85;
    r.raw = std::string(caps->whole());
    return r;
  }
  return std::nullopt;
}

std::optional<ScriptureReference> bookless_verse_read(bible::BibleDb& db, std::string_view text,
                                                      const std::string& translation) {
  const std::string normalized = normalize_spoken_numbers(text);
  for (const PatternCell* pattern : {&CHAPTER_VERSE_PATTERN, &NUMBER_VERSE_PATTERN})
    if (auto read = bookless_verse_read(db, normalized, **pattern, translation)) return read;
  return std::nullopt;
}

// "colossians one verses fifteen through twenty who is the image of the
// invisible god": after a tens word the recogniser writes a word that sounds
// like a unit as that unit ("twenty two is the image"). Where the verse the
// reference starts from without that unit begins with such a word and the
// words heard after go straight on with its next words, the unit was that
// verse's first word.
struct UnitSoundAlikes {
  int64_t unit;
  std::vector<std::string_view> words;
};
const UnitSoundAlikes UNIT_SOUND_ALIKES[] = {
    {1, {"won"}}, {2, {"who", "to", "too"}}, {4, {"for", "fore"}}, {8, {"ate"}}};
// The first word heard after the unit is the verse's second word, and one of
// the next two is one of the verse's two words after it. An interim, which
// may not have heard the rest yet, needs the first only.
constexpr size_t FIRST_WORDS_GONE_ON_WITH = 2;

const UnitSoundAlikes* unit_sound_alikes(const ScriptureReference& r) {
  if (r.isRelative.value_or(false) || r.chapter < 1 || r.verseStart < 1) return nullptr;
  const int64_t last = r.verseEnd.value_or(r.verseStart);
  if (last < 21 || last % 10 == 0) return nullptr;
  const auto alikes = std::find_if(std::begin(UNIT_SOUND_ALIKES), std::end(UNIT_SOUND_ALIKES),
                                   [&](const UnitSoundAlikes& a) { return a.unit == last % 10; });
  return alikes == std::end(UNIT_SOUND_ALIKES) ? nullptr : &*alikes;
}

std::optional<ScriptureReference> unit_heard_for_first_word(bible::BibleDb& db, const ScriptureReference& r,
                                                            const std::vector<std::string>& heard,
                                                            const std::string& translation,
                                                            size_t gone_on_needed = FIRST_WORDS_GONE_ON_WITH) {
  const UnitSoundAlikes* alikes = unit_sound_alikes(r);
  if (heard.empty() || !alikes) return std::nullopt;
  const int64_t last = r.verseEnd.value_or(r.verseStart);
  ScriptureReference said = r;
  const int64_t tens = last - last % 10;
  if (r.verseEnd) {
    if (tens <= r.verseStart) return std::nullopt;
    said.verseEnd = tens;
  } else {
    said.verseStart = tens;
  }
  if (tens > last_verse_or_zero(db, r.book, r.chapter)) return std::nullopt;
  const auto text = verse_text_or_kjv(db, r.book, r.chapter, said.verseStart, translation);
  if (!text) return std::nullopt;
  const auto verse = read_along_words(*text);
  if (verse.size() < 3 || heard[0] != verse[1] ||
      std::find(alikes->words.begin(), alikes->words.end(), verse[0]) == alikes->words.end())
    return std::nullopt;
  size_t gone_on = 1, next = 2;
  for (size_t i = 1; i < 3 && i < heard.size(); ++i)
    for (size_t k = next; k < std::min(verse.size(), next + 2); ++k)
      if (verse[k] == heard[i]) {
        ++gone_on;
        next = k + 1;
        break;
      }
  if (gone_on < gone_on_needed) return std::nullopt;
  // A single verse named whose own words were read as well as these was meant.
  if (!r.verseEnd)
    if (auto named = verse_text_or_kjv(db, r.book, r.chapter, r.verseStart, translation))
      if (!more_read(words_read_of(*text, heard), words_read_of(*named, heard))) return std::nullopt;
  return said;
}

// The words after each reference in the text, up to the next one. A range
// the verse-list reading wrote anew ("Colossians 1:15-22") is found by the
// words of the range it stands for.
void mend_by_verse_read(bible::BibleDb& db, std::string_view text, std::vector<ScriptureReference>& refs,
                        const std::vector<ScriptureReference>& as_parsed, const std::string& translation) {
  const std::string normalized = normalize_spoken_numbers(text);
  std::vector<size_t> at;
  std::vector<size_t> raw_size;
  size_t from = 0;
  for (const auto& r : refs) {
    std::string_view raw = r.raw;
    if (r.verseEnd && normalized.find(raw, from) == std::string::npos)
      for (const auto& p : as_parsed)
        if (p.verseEnd == r.verseEnd && p.verseStart == r.verseStart && p.chapter == r.chapter && p.book == r.book) {
          raw = p.raw;
          break;
        }
    const size_t found = raw.empty() ? std::string::npos : normalized.find(raw, from);
    at.push_back(found);
    raw_size.push_back(raw.size());
    if (found != std::string::npos) from = found + raw.size();
  }
  for (size_t i = 0; i < refs.size(); ++i) {
    if (at[i] == std::string::npos) continue;
    const size_t start = at[i] + raw_size[i];
    size_t end = normalized.size();
    for (size_t j = i + 1; j < refs.size(); ++j)
      if (at[j] != std::string::npos && at[j] >= start) {
        end = at[j];
        break;
      }
    const auto heard = words_heard_after(std::string_view(normalized).substr(start, end - start));
    if (auto unit = unit_heard_for_first_word(db, refs[i], heard, translation))
      refs[i] = std::move(*unit);
    else if (auto read = verse_read_after(db, refs[i], heard, translation))
      refs[i] = std::move(*read);
  }
}

std::string plural(int64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

std::vector<ScriptureReference> references_with_book(std::string_view text,
                                                     const std::optional<std::string>& context_book,
                                                     int64_t context_chapter, bool typed_input) {
  ReferenceContext ctx{context_book, context_chapter};
  const auto found = find_references(text, ctx, typed_input);
  std::vector<ScriptureReference> out;
  for (const auto& r : found->references)
    if (!r.book_missing) out.push_back(r.reference());
  return out;
}

VerseResult new_verse_result(ScriptureEngine& engine, const ScriptureReference& reference, std::string text,
                             std::string translation, std::optional<std::vector<RangeVerse>> range_verses) {
  ++engine.detection_count;
  const uint64_t count = ++g_verse_ids;
  int64_t ms = clock_of(engine).unix_ms();
  if (ms < 0) ms = 0;
  VerseResult v;
  v.id = "det_" + std::to_string(count) + "_" + std::to_string(ms);
  v.reference = reference;
  v.text = std::move(text);
  v.translation = std::move(translation);
  v.timestamp = ms;
  v.rangeVerses = std::move(range_verses);
  return v;
}

std::optional<ScriptureReference> split_run_together_chapter(const ScriptureReference& r, int64_t chapters_in_book) {
  const int64_t chapter = r.chapter;
  if (r.verseEnd) {
    if (!has_run_together_number(r.raw) || chapter <= chapters_in_book || chapter < 101) return std::nullopt;
    if (*r.verseEnd <= chapter - 100 || chapter >= 151 || r.verseStart != 1) return std::nullopt;
  } else {
    if (chapter <= chapters_in_book || chapter <= 100 || chapter >= 151 || r.verseStart != 1) return std::nullopt;
  }
  ScriptureReference s = r;
  s.chapter = 1;
  s.verseStart = chapter - 100;
  return s;
}

std::optional<VerseResult> resolve_reference(ScriptureEngine& engine, bible::BibleDb& db,
                                             const ScriptureReference& reference) {
  const std::string& book = reference.book;
  const int64_t chapters = last_chapter_or_zero(db, book);
  if (reference.chapter > chapters) {
    if (auto split = split_run_together_chapter(reference, chapters);
        split && last_verse_or_zero(db, book, 1) >= split->verseStart)
      return resolve_reference(engine, db, *split);
    if (auto alike = in_book_that_sounds_alike(db, reference)) return resolve_reference(engine, db, *alike);
    const std::string suggestion = chapters == 1 ? book + " " + std::to_string(reference.verseStart)
                                                 : book + " " + std::to_string(chapters) + ":" +
                                                       std::to_string(reference.verseStart);
    engine.invalid_references.push_back(
        {book + " " + std::to_string(reference.chapter) + ":" + std::to_string(reference.verseStart),
         book + " only has " + plural(chapters, "chapter"), suggestion});
    return std::nullopt;
  }
  const int64_t verses = last_verse_or_zero(db, book, reference.chapter);
  if (verses > 0 && verses < reference.verseStart && is_chapter_and_verse_phrase(reference.raw))
    return resolve_reference(engine, db, correct_and_form_verse(db, reference));
  if (auto teen = verses < reference.verseStart ? teen_for_tens_verse(reference, verses) : std::nullopt) {
    ScriptureReference heard = reference;
    heard.verseStart = *teen;
    return resolve_reference(engine, db, heard);
  }
  if (verses < reference.verseStart) {
    if (auto alike = in_book_that_sounds_alike(db, reference)) return resolve_reference(engine, db, *alike);
    const std::string where = book + " " + std::to_string(reference.chapter);
    engine.invalid_references.push_back({where + ":" + std::to_string(reference.verseStart),
                                         where + " only has " + plural(verses, "verse"),
                                         where + ":" + std::to_string(verses)});
    return std::nullopt;
  }
  std::string translation = engine.translation;
  if (reference.verseEnd && *reference.verseEnd > reference.verseStart) {
    auto rows = bible::verse_range(db, book, reference.chapter, reference.verseStart, *reference.verseEnd, translation);
    if (!rows || rows->empty()) {
      if (translation == "KJV") return std::nullopt;
      translation = "KJV";
      rows = bible::verse_range(db, book, reference.chapter, reference.verseStart, *reference.verseEnd, translation);
      if (!rows || rows->empty()) return std::nullopt;
    }
    std::vector<RangeVerse> range;
    for (const auto& row : *rows) range.push_back({row.verse, row.text});
    std::string first = range.front().text;
    // An end past the chapter's last verse stops at that verse.
    ScriptureReference shown = reference;
    shown.verseEnd = range.back().verse;
    if (*shown.verseEnd <= shown.verseStart) shown.verseEnd.reset();
    return new_verse_result(engine, shown, std::move(first), translation, std::move(range));
  }
  auto text = bible::verse_text(db, book, reference.chapter, reference.verseStart, translation);
  if (!text) {
    if (translation == "KJV") return std::nullopt;
    translation = "KJV";
    text = bible::verse_text(db, book, reference.chapter, reference.verseStart, translation);
    if (!text) return std::nullopt;
  }
  // An end before the start ("verse ten to six") is no range: the verse alone.
  ScriptureReference single = reference;
  if (single.verseEnd && *single.verseEnd <= single.verseStart) single.verseEnd.reset();
  return new_verse_result(engine, single, text->text, translation, std::nullopt);
}

std::vector<VerseResult> resolve_references(ScriptureEngine& engine, bible::BibleDb& db,
                                            std::vector<ScriptureReference> references) {
  std::vector<VerseResult> results;
  for (auto& r : references) {
    if (r.isRelative.value_or(false) && engine.last_book) {
      r.book = *engine.last_book;
      r.chapter = engine.last_chapter;
    }
    if (r.invalidChapter.value_or(false)) {
      engine.invalid_references.push_back(
          {r.raw, r.book + " only has 1 chapter", r.book + " 1:" + std::to_string(r.verseStart)});
      engine.last_invalid_raw = r.raw;
      continue;
    }
    const size_t invalid_before = engine.invalid_references.size();
    auto v = resolve_reference(engine, db, r);
    if (engine.invalid_references.size() > invalid_before) engine.last_invalid_raw = r.raw;
    if (v) {
      engine.last_book = v->reference.book;
      engine.last_chapter = v->reference.chapter;
      engine.last_verse = v->reference.verseStart;
      engine.last_raw = v->reference.raw;
      results.push_back(std::move(*v));
    }
  }
  return results;
}

bool ends_on_unit_after_tens(const ScriptureReference& reference) { return unit_sound_alikes(reference) != nullptr; }

namespace {

// The words heard after the reference's last number, where it stands in the
// text; nothing when it cannot be found (a range the list reading wrote anew
// carries no words of the text to find it by).
std::optional<std::vector<std::string>> words_after_reference(std::string_view text, const ScriptureReference& reference,
                                                              bool comma_ends_number) {
  const std::string normalized = normalize_spoken_numbers(text);
  const std::string number = std::to_string(reference.verseEnd.value_or(reference.verseStart));
  for (size_t at = normalized.find(number); at != std::string::npos; at = normalized.find(number, at + 1)) {
    const size_t after = at + number.size();
    const bool word_start = at == 0 || normalized[at - 1] == ' ';
    const bool word_end = after == normalized.size() || normalized[after] == ' ' ||
                          (comma_ends_number && normalized[after] == ',');
    if (word_start && word_end) return words_heard_after(std::string_view(normalized).substr(after));
  }
  return std::nullopt;
}

}  // namespace

bool unit_may_begin_verse_read(bible::BibleDb& db, std::string_view text, const ScriptureReference& reference,
                               const std::string& translation) {
  if (!ends_on_unit_after_tens(reference)) return false;
  const auto heard = words_after_reference(text, reference, false);
  return heard && unit_heard_for_first_word(db, reference, *heard, translation, 1).has_value();
}

bool words_read_name_another_verse(bible::BibleDb& db, std::string_view text, const ScriptureReference& reference,
                                   const std::string& translation) {
  const auto heard = words_after_reference(text, reference, true);
  return heard && verse_read_after(db, reference, *heard, translation, ReadFor::Doubt).has_value();
}

std::vector<VerseResult> detect_references(ScriptureEngine& engine, bible::BibleDb& db, std::string_view text,
                                           std::optional<std::string_view> previous_text) {
  const ReferenceContext ctx{engine.last_book, engine.last_chapter};
  auto& recent = engine.recent_texts;
  const int64_t now = clock_of(engine).monotonic_ms();

  if (engine.last_utterance_at && now - *engine.last_utterance_at > ENGINE_WINDOW_MS) {
    recent.clear();
    engine.last_raw.reset();
    engine.last_invalid_raw.reset();
  }
  const bool was_ended = engine.ended_on_reference;
  engine.ended_on_reference = false;
  if (was_ended && is_bare_number_list(text, true) == BareListState::Complete) recent.clear();
  recent.emplace_back(text);
  if (recent.size() > ENGINE_WINDOW_TEXTS) recent.erase(recent.begin());
  engine.last_utterance_at = now;

  std::vector<ScriptureReference> refs = references_with_book(text, ctx.book, ctx.chapter, false);

  // "... chapter 4": a chapter said after a book named in the utterances before.
  if (recent.size() >= 2 && !refs.empty()) {
    std::optional<std::string> first;
    for (std::string_view w : split_unicode_space(text)) {
      if (is_filler_word(w)) continue;
      first = std::string(trim_non_alnum(w));
      break;
    }
    if (first && equal_ignoring_ascii_case(*first, "chapter") && engine.last_book) {
      auto book = parse_reference_query(join_spaces(recent, recent.size() - 1));
      if (book && !equal_ignoring_ascii_case(*book, *engine.last_book))
        refs = parse_references(text, ReferenceContext{*book, engine.last_chapter}, false);
    }
  }

  std::vector<std::string> candidates;
  if (previous_text) candidates.emplace_back(*previous_text);
  if (recent.size() >= 2) candidates.push_back(join_spaces(recent, recent.size() - 1));
  auto pass = [&](auto op) {
    for (const auto& c : candidates)
      if (auto joined = op(c)) {
        refs = std::move(*joined);
        return;
      }
  };
  pass([&](const std::string& c) -> std::optional<std::vector<ScriptureReference>> {
    if (!refs.empty()) return std::nullopt;
    if (auto r = find_relative_reference(c, text)) return std::vector<ScriptureReference>{*r};
    return std::nullopt;
  });
  pass([&](const std::string& c) { return join_split_reference(c, text, ctx, true); });
  pass([&](const std::string& c) { return parse_prefixed_reference(c, text, ctx); });
  pass([&](const std::string& c) { return apply_which_verses(c, text, ctx); });

  std::optional<PreviousReference> previous;
  if (ctx.book) previous = PreviousReference{*ctx.book, ctx.chapter};
  const std::vector<ScriptureReference> as_parsed = refs;
  refs = spread_verse_lists(text, std::move(refs), previous).references;
  mend_by_verse_read(db, text, refs, as_parsed, engine.translation);
  if (refs.empty() && !ctx.book)
    if (auto read = bookless_verse_read(db, text, engine.translation)) refs.push_back(std::move(*read));

  const size_t invalid_before = engine.invalid_references.size();
  std::vector<VerseResult> results = resolve_references(engine, db, std::move(refs));

  bool lone = false;
  if (has_bookless_chapter_verse(text, ctx)) {
    if (recent.size() < 2) {
      lone = true;
    } else {
      const std::string& prev = recent[recent.size() - 2];
      lone = !(ends_waiting_for_verse(prev, text) || (starts_with_number(text) && ends_with_number_and(prev)) ||
               continues_previous_utterance(prev, text, true));
    }
  }

  if (results.empty()) {
    if (!lone && recent.size() >= 2) {
      std::vector<ScriptureReference> all = references_with_book(join_spaces(recent, recent.size()), ctx.book,
                                                                 ctx.chapter, false);
      if (!all.empty()) {
        ScriptureReference last = all.back();
        if (last.raw != engine.last_raw && last.raw != engine.last_invalid_raw) {
          results = resolve_references(engine, db, {last});
          if (!results.empty()) engine.invalid_references.resize(invalid_before);
        }
      }
    }
    if (lone && results.empty()) recent.clear();
    if (was_ended && results.empty()) recent = {std::string(text)};
    if (results.empty()) return {};
  }

  if (!ends_waiting_for_count(text)) {
    if (reference_at_text_end(text, ctx) && !ends_with_question_mark(text))
      engine.ended_on_reference = true;
    else
      recent.clear();
  }
  return results;
}

std::optional<VerseResult> lookup_first_reference(ScriptureEngine& engine, bible::BibleDb& db, std::string_view text,
                                                  bool typed_input) {
  if (typed_input) {
    auto all = lookup_references(engine, db, text);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
  }
  std::vector<ScriptureReference> refs = references_with_book(text, std::nullopt, 0, typed_input);
  if (refs.empty()) return std::nullopt;
  refs.front().confidence = 1.0;
  return resolve_reference(engine, db, refs.front());
}

std::vector<VerseResult> lookup_references(ScriptureEngine& engine, bible::BibleDb& db, std::string_view text) {
  TypedQuery query = parse_typed_query(text);
  for (auto& refused : query.refused) engine.invalid_references.push_back(std::move(refused));
  std::vector<VerseResult> out;
  for (auto& r : query.references) {
    r.confidence = 1.0;
    if (auto v = resolve_reference(engine, db, r)) out.push_back(std::move(*v));
  }
  return out;
}

ScriptureReference correct_detected_reference(bible::BibleDb& db, const ScriptureReference& reference) {
  ScriptureReference c = correct_and_form_verse(db, reference);
  const int64_t chapters = last_chapter_or_zero(db, c.book);
  if (auto split = split_run_together_chapter(c, chapters)) return *split;
  return c;
}

}  // namespace vantora::scripture
