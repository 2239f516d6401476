/*
 * Turns the verses of one text column into arrays of word numbers and compares heard words with
 * them by finding the longest in-order chain. build numbers the words, sorts the verses, then
 * calls index_verses and index_words; after that the table is handed out as const. A caller turns
 * its words into a Heard once and passes that to the reads, which first try to rule a verse out by
 * its signature and compare word by word only if that fails. Finished tables sit in derived_tables
 * of the open BibleDb, where verse_words_table and warm_up_verse_words put them and later calls
 * find them.
 */
#include "app/scripture/live/verse_words.h"

#include <algorithm>
#include <bit>

#include "app/bible/verse_texts.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/read_along.h"
#include "app/shell/text.h"

namespace vantora::scripture {

namespace {


// The multiplication wraps at 32 bits. The mask must be a power of two less one, so that it keeps
// the low bits; heard and read_words have to start from the same slot for a number to be found.
size_t slot_of(uint32_t id, size_t mask) { return (id * 2654435761u) & mask; }
// The top eight bits of the wrapped product: number 1 gives 0x9E, which is bit 158. Verses and
// heard words must both use this function, or may_read_more would rule out verses that do match.
uint32_t signature_bit(uint32_t id) { return (id * 0x9E3779B1u) >> 24; }  // 0-255

// Keyed by the column and not by the code asked for, so codes that resolve to one column share one
// table. The prefix matters as well: the entries are cast back with an unchecked
// static_pointer_cast, so this key must hold nothing but a VerseWordsTable.
std::string table_key(const bible::BibleDb& db, std::string_view translation) {
  return "live verse words " + bible::translation_column(db, translation);
}

}  // namespace


// The first pass over the rows numbers the words and gathers the verses in `placed`, because a
// chapter's place in the flat arrays is known only once all rows are seen. The second part sorts
// them and lays out books, chapters and verses. Stopping returns null and drops the half-built
// table.
std::shared_ptr<const VerseWordsTable> VerseWordsTable::build(const std::vector<bible::NumberedVerse>& rows,
                                                              const std::function<bool()>& go_on) {
  auto t = std::make_shared<VerseWordsTable>();
  const auto dense = [](int64_t book, int64_t chapter) {
    return book >= 0 && book < DENSE_BOOKS && chapter >= 0 && chapter < DENSE_CHAPTERS;
  };
  struct Placed {
    int64_t book, chapter;
    Verse verse;
  };
  std::vector<Placed> placed;
  std::map<std::pair<int64_t, int64_t>, int64_t> last_verses;
  auto last_verse = last_verses.end();
  // Grows in step with books_, so one book number indexes both.
  std::vector<int64_t> dense_chapters;  // by book, one more than its highest dense chapter
  size_t done = 0;
  for (const auto& row : rows) {
    // Rows are counted only when go_on is given; it is asked at row 256, 512 and so on, not at
    // each row.
    if (go_on && ++done % 256 == 0 && !go_on()) return nullptr;
    const int64_t b = row.book_number, c = row.chapter;
    if (b >= 0 && b < DENSE_BOOKS) {
      if (t->books_.size() <= static_cast<size_t>(b)) {
        t->books_.resize(static_cast<size_t>(b) + 1);
        dense_chapters.resize(static_cast<size_t>(b) + 1, 0);
      }
      Book& book = t->books_[static_cast<size_t>(b)];
      // Taken from each row, even one without a text or with a chapter past the dense range, so it
      // can be higher than the chapters laid out in chapters_.
      book.last_chapter = std::max(book.last_chapter, c);
      int64_t& chapters = dense_chapters[static_cast<size_t>(b)];
      if (dense(b, c)) chapters = std::max(chapters, c + 1);
    } else {
      int64_t& last = t->far_last_chapters_[b];
      last = std::max(last, c);
    }
    // The rows come a chapter after another: its entry is kept at hand.
    if (last_verse == last_verses.end() || last_verse->first != std::pair(b, c))
      last_verse = last_verses.try_emplace({b, c}, 0).first;
    // Done before the test for a missing text, so a verse without one still counts towards the
    // chapter's last verse although it gets no Verse entry.
    last_verse->second = std::max(last_verse->second, row.verse);
    if (!row.text) continue;
    Verse v;
    v.number = row.verse;
    v.first = static_cast<uint32_t>(t->words_.size());
    v.blank = trim_start_unicode(*row.text).empty();
    for (auto& w : read_along_words(*row.text)) {
      // The size is read before the insertion, so a new word takes the next number: 0, 1, 2 and on
      // without gaps. index_words relies on that to use the numbers as array positions. A word
      // already known keeps its number.
      const auto [it, added] = t->ids_.emplace(std::move(w), static_cast<uint32_t>(t->ids_.size()));
      t->words_.push_back(it->second);
      const uint32_t bit = signature_bit(it->second);
      // One of 256 bits, held in four 64-bit parts: bit 158 is bit 30 of signature[2].
      v.signature[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
    v.count = static_cast<uint32_t>(t->words_.size()) - v.first;
    placed.push_back({b, c, v});
  }
  // The rows come in order; sorted all the same, as the look-ups need it
  // (a verse number given twice keeps the file's order).
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& x, const Placed& y) {
    if (x.book != y.book) return x.book < y.book;
    if (x.chapter != y.chapter) return x.chapter < y.chapter;
    return x.verse.number < y.verse.number;
  });
  for (size_t b = 0; b < t->books_.size(); ++b) {
    // Each book gets a run of slots from chapter 0 up to its highest dense chapter. A book of 50
    // chapters takes 51 slots, and a chapter missing in between keeps an empty entry.
    t->books_[b].first = static_cast<uint32_t>(t->chapters_.size());
    t->books_[b].count = static_cast<uint32_t>(dense_chapters[b]);
    t->chapters_.resize(t->chapters_.size() + static_cast<size_t>(dense_chapters[b]));
  }
  // The references it returns into chapters_ hold because that vector has its final size by now. A
  // far chapter is created when first asked for.
  auto chapter_of = [&](int64_t b, int64_t c) -> Chapter& {
    if (dense(b, c)) return t->chapters_[t->books_[static_cast<size_t>(b)].first + static_cast<size_t>(c)];
    return t->far_chapters_[{b, c}];
  };
  // Goes over every chapter that had a row, so one whose rows all lack a text still answers
  // last_verse.
  for (const auto& [at, last] : last_verses) chapter_of(at.first, at.second).last_verse = last;
  t->verses_.reserve(placed.size());
  for (const auto& p : placed) {
    Chapter& ch = chapter_of(p.book, p.chapter);
    // The sort has put a chapter's verses side by side, so its first position and a count describe
    // them all.
    if (ch.count == 0) ch.first = static_cast<uint32_t>(t->verses_.size());
    ++ch.count;
    t->verses_.push_back(p.verse);
  }
  // Needs verses_, chapters_ and books_ complete, since it looks verses up and stores their
  // positions.
  t->index_verses();
  t->index_words();
  return t;
}

// Moves the words from ids_ into the compact form that word_number reads. Sizes are written one
// place further on and then summed, so words of 3 and 5 letters give the starts 0, 3 and the end
// 8.
void VerseWordsTable::index_words() {
  letters_at_.assign(ids_.size() + 1, 0);
  for (const auto& [word, id] : ids_) letters_at_[id + 1] = static_cast<uint32_t>(word.size());
  for (size_t i = 1; i < letters_at_.size(); ++i) letters_at_[i] += letters_at_[i - 1];
  letters_.assign(letters_at_.back(), ' ');
  // A power of two for masking, and at least twice the number of words: 100 words get 256 slots.
  // At least half therefore stay empty, which is what ends a search for an unknown word.
  size_t slots = 16;
  while (slots < 2 * ids_.size()) slots *= 2;
  word_slots_.assign(slots, WordSlot{});
  for (const auto& [word, id] : ids_) {
    std::copy(word.begin(), word.end(), letters_.begin() + letters_at_[id]);
    const size_t hash = std::hash<std::string_view>{}(word);
    size_t s = hash & (slots - 1);
    while (word_slots_[s].id != NO_WORD) s = (s + 1) & (slots - 1);
    WordSlot& slot = word_slots_[s];
    slot.id = id;
    slot.hash = static_cast<uint32_t>(hash);
    // With seven letters of room in the slot, sizes 0 to 7 are exact and 8 means any longer word,
    // whose letters are compared in letters_.
    slot.size = static_cast<uint8_t>(std::min(word.size(), SHORT_WORD + 1));
    if (word.size() <= SHORT_WORD) std::copy(word.begin(), word.end(), slot.text);
  }
  // Swapping with an empty map gives its memory back. From here on word numbers come only from the
  // slots.
  std::unordered_map<std::string, uint32_t>().swap(ids_);
}

// Follows the same hash, start slot and step as index_words, so it passes every slot where the
// word could have been put before it meets an empty one.
uint32_t VerseWordsTable::word_number(std::string_view word) const {
  const size_t hash = std::hash<std::string_view>{}(word);
  const size_t mask = word_slots_.size() - 1;
  const auto size = static_cast<uint8_t>(std::min(word.size(), SHORT_WORD + 1));
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const WordSlot& slot = word_slots_[s];
    if (slot.id == NO_WORD) return NO_WORD;
    // Hash and size turn away most other words cheaply. Different words can agree in both, so the
    // letters still decide.
    if (slot.hash != static_cast<uint32_t>(hash) || slot.size != size) continue;
    if (word.size() <= SHORT_WORD ? std::equal(word.begin(), word.end(), slot.text)
                                  : word == std::string_view(letters_).substr(
                                                letters_at_[slot.id], letters_at_[slot.id + 1] - letters_at_[slot.id]))
      return slot.id;
  }
}

// Gathers the verses once in `keyed`, then sorts and lays them out for each index. Where it
// returns early the starts stay empty, and find reports that it cannot answer.
void VerseWordsTable::index_verses() {
  // Far numbers are looked up book by book.
  if (!far_chapters_.empty() || !far_last_chapters_.empty()) return;
  struct Keyed {
    int64_t book, chapter, verse;
    IndexedVerse at;
  };
  std::vector<Keyed> keyed;
  int64_t chapters = 0, verses = 0;
  // by_book_ promises all chapters of a book that have the verse. One verse in chapter 512 or
  // later would make such a list incomplete, so that index is then not made at all; by_chapter_
  // can still be used, as it declines those chapter numbers itself.
  bool every_chapter = true;  // no verse in a chapter past the index
  for (size_t b = 0; b < books_.size(); ++b)
    for (int64_t c = 0; c < books_[b].count; ++c)
      for (const Verse& v : chapter(static_cast<int64_t>(b), c)) {
        // Once for each number, the verse its look-up finds.
        if (v.number < 0 || v.number >= INDEXED_LIMIT || verse(static_cast<int64_t>(b), c, v.number) != &v) continue;
        if (c >= INDEXED_LIMIT) {
          every_chapter = false;
          continue;
        }
        // The index's own number is left 0 here, because it is the book in one index and the
        // chapter in the other; fill sets it.
        Keyed k{static_cast<int64_t>(b), c, v.number, {0, static_cast<uint32_t>(&v - verses_.data()), {}}};
        std::copy(std::begin(v.signature), std::end(v.signature), k.at.signature);
        chapters = std::max(chapters, c + 1);
        verses = std::max(verses, v.number + 1);
        keyed.push_back(k);
      }
  // Each index in order of its first number and verse, the books (or the
  // chapters) within them in their order.
  const auto fill = [&](Index& index, int64_t firsts, auto first_of, auto number_of) {
    // The sort must be stable: entries with equal keys keep their earlier order. For the first
    // index that is book order, and for the second it is the chapter order the first sort left
    // behind.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& x, const Keyed& y) {
      return first_of(x) != first_of(y) ? first_of(x) < first_of(y) : x.verse < y.verse;
    });
    index.firsts = firsts;
    index.numbers = verses;
    // One start for each pair of first number and verse, and one more for the end. If the highest
    // verse number is 176, `verses` is 177 and chapter 3 verse 16 has the key 3 * 177 + 16 = 547.
    index.starts.assign(static_cast<size_t>(firsts * verses) + 1, 0);
    index.verses.reserve(keyed.size());
    size_t k = 0;
    for (int64_t key = 0; key < firsts * verses; ++key) {
      index.starts[static_cast<size_t>(key)] = static_cast<uint32_t>(index.verses.size());
      // k only moves forward, as the entries are sorted in the order of their keys. A key with no
      // entries gets the same start as the next one, which reads as an empty span.
      for (; k < keyed.size() && first_of(keyed[k]) * verses + keyed[k].verse == key; ++k) {
        IndexedVerse at = keyed[k].at;
        at.number = static_cast<uint32_t>(number_of(keyed[k]));
        index.verses.push_back(at);
      }
    }
    // Closes the last key, so that find can read starts[key + 1] for every key.
    index.starts.back() = static_cast<uint32_t>(index.verses.size());
  };
  // The books come in order of their numbers and their chapters in order.
  fill(by_chapter_, chapters, [](const Keyed& k) { return k.chapter; }, [](const Keyed& k) { return k.book; });
  if (every_chapter)
    fill(by_book_, static_cast<int64_t>(books_.size()), [](const Keyed& k) { return k.book; },
         [](const Keyed& k) { return k.chapter; });
}

// Two answers must be kept apart: an empty span says there is surely no such verse, while nullopt
// says the index does not know and the caller has to look elsewhere.
std::optional<std::span<const VerseWordsTable::IndexedVerse>> VerseWordsTable::Index::find(int64_t first,
                                                                                         int64_t verse_number) const {
  if (starts.empty() || first < 0 || verse_number < 0) return std::nullopt;
  // Beyond the highest numbers no verse is there.
  if (first >= firsts || verse_number >= numbers) {
    // Below INDEXED_LIMIT in both numbers, a verse that exists would have raised firsts and
    // numbers past it, so none exists. From the limit on, verses may have been left out.
    if (first < INDEXED_LIMIT && verse_number < INDEXED_LIMIT) return std::span<const IndexedVerse>();
    return std::nullopt;
  }
  const size_t key = static_cast<size_t>(first * numbers + verse_number);
  return std::span<const IndexedVerse>(verses).subspan(starts[key], starts[key + 1] - starts[key]);
}

std::optional<std::span<const VerseWordsTable::IndexedVerse>> VerseWordsTable::same_verse_in_books(
    int64_t chapter, int64_t verse_number) const {
  return by_chapter_.find(chapter, verse_number);
}

std::optional<std::span<const VerseWordsTable::IndexedVerse>> VerseWordsTable::same_verse_in_chapters(
    int64_t book_number, int64_t verse_number) const {
  return by_book_.find(book_number, verse_number);
}

// Unknown words stay in the list as NO_WORD, so every other word keeps its true place and a run
// cannot jump over them.
VerseWordsTable::Heard VerseWordsTable::heard(const std::vector<std::string>& words) const {
  Heard h;
  for (const auto& w : words) {
    h.ids.push_back(word_number(w));
    h.stop.push_back(is_read_along_stop_word(w));
  }
  // Each heard place is one bit of a 64-bit mask. With more words, slots and bits stay empty, and
  // the reads take that as the sign to skip the signatures and compare word by word.
  if (h.ids.size() <= 64) {
    // At least four slots for each word: 20 words get 128. The search in read_words has no other
    // end than a match or an empty slot.
    size_t size = 16;
    while (size < 4 * h.ids.size()) size *= 2;
    h.slots.assign(size, Heard::Slot{NO_WORD, 0});
    for (size_t i = 0; i < h.ids.size(); ++i) {
      if (h.ids[i] == NO_WORD) continue;
      size_t s = slot_of(h.ids[i], size - 1);
      while (h.slots[s].id != NO_WORD && h.slots[s].id != h.ids[i]) s = (s + 1) & (size - 1);
      h.slots[s].id = h.ids[i];
      // A word heard twice has one slot with both places: heard at 0 and 2, its mask is 0b101.
      h.slots[s].places |= uint64_t{1} << i;
    }
    for (size_t i = 0; i < h.ids.size(); ++i)
      if (h.stop[i]) h.stop_places |= uint64_t{1} << i;
    for (size_t i = 0; i < h.ids.size(); ++i) {
      if (h.ids[i] == NO_WORD) continue;
      const uint32_t bit = signature_bit(h.ids[i]);
      // Different words can share a signature bit; their places are then merged, which can only
      // make the bound in may_read_more looser, never too tight.
      auto it = std::find_if(h.bits.begin(), h.bits.end(), [&](const Heard::Bit& b) { return b.bit == bit; });
      if (it == h.bits.end()) it = h.bits.insert(h.bits.end(), Heard::Bit{bit, 0});
      it->places |= uint64_t{1} << i;
    }
  }
  return h;
}



// Null means no entry. An entry may still be bare, for a chapter number the rows skip or one
// without texts, so callers also look at its count.
const VerseWordsTable::Chapter* VerseWordsTable::find_chapter(int64_t book_number, int64_t chapter) const {
  if (book_number >= 0 && book_number < DENSE_BOOKS && chapter >= 0 && chapter < DENSE_CHAPTERS) {
    if (static_cast<size_t>(book_number) >= books_.size()) return nullptr;
    const Book& book = books_[static_cast<size_t>(book_number)];
    return chapter < book.count ? &chapters_[book.first + static_cast<size_t>(chapter)] : nullptr;
  }
  const auto it = far_chapters_.find({book_number, chapter});
  return it == far_chapters_.end() ? nullptr : &it->second;
}

std::span<const VerseWordsTable::Verse> VerseWordsTable::chapter(int64_t book_number, int64_t chapter) const {
  const Chapter* c = find_chapter(book_number, chapter);
  if (!c || c->count == 0) return {};
  return std::span<const Verse>(verses_).subspan(c->first, c->count);
}

const VerseWordsTable::Verse* VerseWordsTable::verse(int64_t book_number, int64_t chapter, int64_t verse) const {
  const auto verses = this->chapter(book_number, chapter);
  if (verses.empty()) return nullptr;
  // Verses are numbered one after another: straight to its place, else
  // searched for (a gap, or a number given twice, whose first is the one).
  const Verse* found = nullptr;
  const int64_t at = verse - verses.front().number;
  const size_t i = static_cast<size_t>(at);
  // Verse 16 of a chapter that starts at 1 is tried at position 15. The look at the verse before
  // catches repeats: with numbers 1, 3, 3, position 2 holds a 3, but the first 3 is at position 1
  // and the search finds it.
  if (at >= 0 && i < verses.size() && verses[i].number == verse && (i == 0 || verses[i - 1].number != verse)) {
    found = &verses[i];
  } else {
    const auto it = std::lower_bound(verses.begin(), verses.end(), verse,
                                     [](const Verse& v, int64_t n) { return v.number < n; });
    if (it != verses.end() && it->number == verse) found = &*it;
  }
  // A blank verse counts as not found, even when a later one with the same number has words.
  // index_verses goes through this look-up, so the indexes agree with it.
  return found && !found->blank ? found : nullptr;
}

int64_t VerseWordsTable::last_chapter(int64_t book_number) const {
  if (book_number >= 0 && book_number < DENSE_BOOKS)
    return static_cast<size_t>(book_number) < books_.size() ? books_[static_cast<size_t>(book_number)].last_chapter : 0;
  const auto it = far_last_chapters_.find(book_number);
  return it == far_last_chapters_.end() ? 0 : it->second;
}

int64_t VerseWordsTable::last_verse(int64_t book_number, int64_t chapter) const {
  const Chapter* c = find_chapter(book_number, chapter);
  return c ? c->last_verse : 0;
}

// The longest chain of heard words matched in the verse's order, over the
// few places where a heard word is a verse word (most verses share two or
// three words with what was heard, so this is far less than the whole
// grid of heard by verse words).
WordsRead VerseWordsTable::read(const Verse& v, const Heard& heard) const { return *read_beyond(v, heard, nullptr); }

// Adds up the heard places whose bit is set in the signature. A chain uses a heard place at most
// once, so no read can exceed these counts. If even they only equal `than` the answer is no,
// because more_read is strict.
bool VerseWordsTable::may_read_more(const uint64_t (&signature)[4], const Heard& heard, const WordsRead& than) {
  uint64_t maybe = 0;
  for (const auto& b : heard.bits)
    if ((signature[b.bit >> 6] >> (b.bit & 63)) & 1) maybe |= b.places;
  const WordsRead most{static_cast<size_t>(std::popcount(maybe)),
                       static_cast<size_t>(std::popcount(maybe & ~heard.stop_places))};
  return more_read(most, than);
}

// The heard places the verse may hold at all, by its signature: where even
// they cannot read more than `than`, neither can the verse.
std::optional<WordsRead> VerseWordsTable::read_beyond(const Verse& v, const Heard& heard, const WordsRead* than) const {
  // Without slots there are no signature bits either; the bound would come out as zero and reject
  // verses that do match.
  if (than && !heard.slots.empty() && !may_read_more(v.signature, heard, *than)) return std::nullopt;
  return read_words(v, heard, than);
}

std::optional<WordsRead> VerseWordsTable::read_beyond(const IndexedVerse& p, const Heard& heard,
                                                      const WordsRead* than) const {
  if (than && !heard.slots.empty() && !may_read_more(p.signature, heard, *than)) return std::nullopt;
  return read_words(verses_[p.verse], heard, than);
}

// Lists every pair of equal words, heard place i and verse place j, and builds the best chain
// ending at each pair from the pairs before it. For the verse "in the beginning god created" and
// the heard "the beginning created" the pairs are (0,1), (1,2) and (2,4): a chain of three words
// with a run of two.
std::optional<WordsRead> VerseWordsTable::read_words(const Verse& v, const Heard& heard, const WordsRead* than) const {
  struct Match {
    uint32_t i, j;  // heard word, verse word
    WordsRead best;  // the best chain ending here
    size_t run;      // heard words in a row ending here
  };
  // Kept for each thread between calls, so that reading many verses reuses the memory; hence the
  // clear before use.
  thread_local std::vector<Match> matches;
  matches.clear();
  if (!heard.slots.empty()) {
    // One pass over the verse's words, each looked up among the heard
    // ones; then in heard order, as below.
    thread_local std::vector<uint64_t> found;
    found.clear();
    uint64_t any = 0;
    const size_t mask = heard.slots.size() - 1;
    for (uint32_t j = 0; j < v.count; ++j) {
      const uint32_t id = words_[v.first + j];
      uint64_t places = 0;
      for (size_t s = slot_of(id, mask);; s = (s + 1) & mask) {
        if (heard.slots[s].id == id) {
          places = heard.slots[s].places;
          break;
        }
        if (heard.slots[s].id == NO_WORD) break;
      }
      any |= places;
      // Takes the set bits from the lowest up. Place i goes in the upper half and j in the lower,
      // so sorting the plain numbers orders the pairs by i, then j.
      for (; places; places &= places - 1)
        found.push_back(static_cast<uint64_t>(std::countr_zero(places)) << 32 | j);
    }
    // No chain takes more words, or more that are not stop words, than the
    // heard places found at all.
    if (than) {
      // Tighter than the signature's bound, since these places are real matches. It still ignores
      // order, but it spares the chain search below for verses that cannot win.
      const WordsRead most{static_cast<size_t>(std::popcount(any)),
                           static_cast<size_t>(std::popcount(any & ~heard.stop_places))};
      if (!more_read(most, *than)) return std::nullopt;
    }
    std::sort(found.begin(), found.end());
    for (const uint64_t f : found) matches.push_back({static_cast<uint32_t>(f >> 32), static_cast<uint32_t>(f), {}, 1});
  } else {
    // Gives the pairs in the same order as the sorted list above, which the chain search depends
    // on.
    for (uint32_t i = 0; i < heard.ids.size(); ++i) {
      const uint32_t id = heard.ids[i];
      if (id == NO_WORD) continue;
      for (uint32_t j = 0; j < v.count; ++j)
        if (words_[v.first + j] == id) matches.push_back({i, j, {}, 1});
    }
  }
  WordsRead out;
  size_t longest_run = 0;
  // In heard order, so every match a chain may come from is done before it.
  for (size_t k = 0; k < matches.size(); ++k) {
    Match& m = matches[k];
    WordsRead before;
    for (size_t q = 0; q < k; ++q) {
      const Match& p = matches[q];
      // Pairs are sorted by heard place, so from here on none comes earlier. This also keeps one
      // heard word from being used twice in a chain.
      if (p.i >= m.i) break;
      if (p.j < m.j && more_read(p.best, before)) before = p.best;
      // Only the pair one step back in both the heard words and the verse continues a run. The run
      // is followed apart from the best chain, so in_a_row may come from words outside it.
      if (p.i + 1 == m.i && p.j + 1 == m.j) m.run = p.run + 1;
    }
    m.best = {before.words + 1, before.content + (heard.stop[m.i] ? 0 : 1)};
    if (more_read(m.best, out)) out = m.best;
    longest_run = std::max(longest_run, m.run);
  }
  out.in_a_row = longest_run;
  // A run as long as the verse must cover all of it. A verse of a single word is never called
  // whole.
  out.whole = v.count >= 2 && longest_run == v.count;
  // The bounds above only rule out; this is the exact test. A read that merely ties with `than`
  // gives nothing.
  if (than && !more_read(out, *than)) return std::nullopt;
  return out;
}

namespace {

// The table kept for the column, this one unless one is there already.
std::shared_ptr<const VerseWordsTable> keep(bible::BibleDb& db, std::string_view translation,
                                            std::shared_ptr<const VerseWordsTable> table) {
  // The first table stored stays, so callers share one copy. A table built meanwhile by another
  // caller is let go here.
  auto& slot = db.derived_tables[table_key(db, translation)];
  if (!slot) slot = std::move(table);
  return std::static_pointer_cast<const VerseWordsTable>(slot);
}

}  // namespace

std::shared_ptr<const VerseWordsTable> kept_verse_words_table(const bible::BibleDb& db, std::string_view translation) {
  const auto it = db.derived_tables.find(table_key(db, translation));
  if (it == db.derived_tables.end()) return nullptr;
  return std::static_pointer_cast<const VerseWordsTable>(it->second);
}

std::shared_ptr<const VerseWordsTable> verse_words_table(bible::BibleDb& db, std::string_view translation) {
  const std::string key = table_key(db, translation);
  if (auto it = db.derived_tables.find(key); it != db.derived_tables.end())
    return std::static_pointer_cast<const VerseWordsTable>(it->second);
  auto rows = bible::all_verses(db, translation);
  // Nothing is stored after a failed read, so the next call tries again.
  if (!rows) return nullptr;
  // The same rows answer the verse look-ups from then on, with no query each.
  if (!bible::kept_verse_texts(db, translation)) bible::keep_verse_texts(db, translation, bible::VerseTexts::build(*rows));
  return keep(db, translation, VerseWordsTable::build(*rows));
}

void warm_up_verse_words(state::AppState& state) {
  std::string shown = "KJV";
  // The translation is copied within the if, so what lock() returned is given up before the long
  // reads below begin.
  if (auto engine = state.sub_state<ScriptureEngine>().lock()) shown = (**engine).translation;
  // When the shown translation is the KJV too, the second round normally finds the table kept and
  // moves on.
  for (const std::string& translation : {std::string("KJV"), shown}) {
    // Only ahead of the first finals: the close does not wait for it.
    if (state.closing.load()) return;
    // If the Bible cannot be asked, value_or(true) treats the table as kept and this translation
    // is skipped.
    const bool kept = state::with_bible_db(state, [&](bible::BibleDb& db) {
                        return db.derived_tables.contains(table_key(db, translation));
                      }).value_or(true);
    if (kept) continue;
    // The close ends the read too (a busy machine draws both out to many
    // seconds at the warm-up's low priority).
    const auto go_on = [&] { return !state.closing.load(); };
    auto rows = state::with_bible_db(state, [&](bible::BibleDb& db) {
      // Set only for this one read and cleared before the connection is given back, so that later
      // queries on it do not run under this test.
      db.conn.set_stop_test([&] { return state.closing.load(); });
      auto read = bible::all_verses(db, translation);
      db.conn.set_stop_test({});
      return read;
    });
    // A failed read skips just this translation, whereas a null table below means the app is
    // closing and ends the warm-up.
    if (!rows) continue;
    auto table = VerseWordsTable::build(*rows, go_on);
    if (!table) return;
    auto texts = bible::VerseTexts::build(*rows);
    (void)state::with_bible_db(state, [&](bible::BibleDb& db) {
      // Takes the Bible again only to store what was built without it. In between,
      // verse_words_table may have stored its own table, and keep then leaves that one in place.
      bible::keep_verse_texts(db, translation, std::move(texts));
      return keep(db, translation, table) != nullptr;
    });
  }
}

}  // namespace vantora::scripture
