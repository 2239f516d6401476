#include "app/scripture/live/verse_words.h"

#include <algorithm>
#include <bit>

#include "app/bible/verse_texts.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/read_along.h"
#include "app/shell/text.h"

namespace vantora::scripture {

namespace {

constexpr uint32_t NO_WORD = UINT32_MAX;

size_t slot_of(uint32_t id, size_t mask) { return (id * 2654435761u) & mask; }
uint32_t signature_bit(uint32_t id) { return (id * 0x9E3779B1u) >> 24; }  // 0-255

std::string table_key(const bible::BibleDb& db, std::string_view translation) {
  return "live verse words " + bible::translation_column(db, translation);
}

}  // namespace


std::shared_ptr<const VerseWordsTable> VerseWordsTable::build(const std::vector<bible::NumberedVerse>& rows,
                                                              const std::function<bool()>& go_on) {
  auto t = std::make_shared<VerseWordsTable>();
  size_t done = 0;
  for (const auto& row : rows) {
    if (go_on && ++done % 256 == 0 && !go_on()) return nullptr;
    int64_t& last = t->last_chapters_[row.book_number];
    last = std::max(last, row.chapter);
    int64_t& last_verse = t->last_verses_[key(row.book_number, row.chapter)];
    last_verse = std::max(last_verse, row.verse);
    if (!row.text) continue;
    Verse v;
    v.number = row.verse;
    v.first = static_cast<uint32_t>(t->words_.size());
    v.blank = trim_start_unicode(*row.text).empty();
    for (auto& w : read_along_words(*row.text)) {
      const auto [it, added] = t->ids_.emplace(std::move(w), static_cast<uint32_t>(t->ids_.size()));
      t->words_.push_back(it->second);
      const uint32_t bit = signature_bit(it->second);
      v.signature[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
    v.count = static_cast<uint32_t>(t->words_.size()) - v.first;
    t->chapters_[key(row.book_number, row.chapter)].push_back(v);
  }
  // The rows come in order; sorted all the same, as the look-ups need it.
  for (auto& [k, verses] : t->chapters_)
    std::stable_sort(verses.begin(), verses.end(), [](const Verse& a, const Verse& b) { return a.number < b.number; });
  return t;
}

VerseWordsTable::Heard VerseWordsTable::heard(const std::vector<std::string>& words) const {
  Heard h;
  for (const auto& w : words) {
    const auto it = ids_.find(w);
    h.ids.push_back(it == ids_.end() ? NO_WORD : it->second);
    h.stop.push_back(is_read_along_stop_word(w));
  }
  if (h.ids.size() <= 64) {
    size_t size = 16;
    while (size < 4 * h.ids.size()) size *= 2;
    h.slots.assign(size, Heard::Slot{NO_WORD, 0});
    for (size_t i = 0; i < h.ids.size(); ++i) {
      if (h.ids[i] == NO_WORD) continue;
      size_t s = slot_of(h.ids[i], size - 1);
      while (h.slots[s].id != NO_WORD && h.slots[s].id != h.ids[i]) s = (s + 1) & (size - 1);
      h.slots[s].id = h.ids[i];
      h.slots[s].places |= uint64_t{1} << i;
    }
    for (size_t i = 0; i < h.ids.size(); ++i)
      if (h.stop[i]) h.stop_places |= uint64_t{1} << i;
    for (size_t i = 0; i < h.ids.size(); ++i) {
      if (h.ids[i] == NO_WORD) continue;
      const uint32_t bit = signature_bit(h.ids[i]);
      auto it = std::find_if(h.bits.begin(), h.bits.end(), [&](const Heard::Bit& b) { return b.bit == bit; });
      if (it == h.bits.end()) it = h.bits.insert(h.bits.end(), Heard::Bit{bit, 0});
      it->places |= uint64_t{1} << i;
    }
  }
  return h;
}



const std::vector<VerseWordsTable::Verse>* VerseWordsTable::chapter(int64_t book_number, int64_t chapter) const {
  const auto it = chapters_.find(key(book_number, chapter));
  return it == chapters_.end() || it->second.empty() ? nullptr : &it->second;
}

const VerseWordsTable::Verse* VerseWordsTable::verse(int64_t book_number, int64_t chapter, int64_t verse) const {
  const auto* verses = this->chapter(book_number, chapter);
  if (!verses) return nullptr;
  const auto it = std::lower_bound(verses->begin(), verses->end(), verse,
                                   [](const Verse& v, int64_t n) { return v.number < n; });
  if (it == verses->end() || it->number != verse || it->blank) return nullptr;
  return &*it;
}

int64_t VerseWordsTable::last_chapter(int64_t book_number) const {
  const auto it = last_chapters_.find(book_number);
  return it == last_chapters_.end() ? 0 : it->second;
}

int64_t VerseWordsTable::last_verse(int64_t book_number, int64_t chapter) const {
  const auto it = last_verses_.find(key(book_number, chapter));
  return it == last_verses_.end() ? 0 : it->second;
}

// The longest chain of heard words matched in the verse's order, over the
// few places where a heard word is a verse word (most verses share two or
// three words with what was heard, so this is far less than the whole
// grid of heard by verse words).
WordsRead VerseWordsTable::read(const Verse& v, const Heard& heard) const { return *read_beyond(v, heard, nullptr); }

std::optional<WordsRead> VerseWordsTable::read_beyond(const Verse& v, const Heard& heard, const WordsRead* than) const {
  struct Match {
    uint32_t i, j;  // heard word, verse word
    WordsRead best;  // the best chain ending here
    size_t run;      // heard words in a row ending here
  };
  thread_local std::vector<Match> matches;
  matches.clear();
  if (!heard.slots.empty()) {
    // The heard places the verse may hold at all, by its signature: where
    // even they cannot read more than `than`, neither can the verse.
    if (than) {
      uint64_t maybe = 0;
      for (const auto& b : heard.bits)
        if ((v.signature[b.bit >> 6] >> (b.bit & 63)) & 1) maybe |= b.places;
      const WordsRead most{static_cast<size_t>(std::popcount(maybe)),
                           static_cast<size_t>(std::popcount(maybe & ~heard.stop_places))};
      if (!more_read(most, *than)) return std::nullopt;
    }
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
      for (; places; places &= places - 1)
        found.push_back(static_cast<uint64_t>(std::countr_zero(places)) << 32 | j);
    }
    // No chain takes more words, or more that are not stop words, than the
    // heard places found at all.
    if (than) {
      const WordsRead most{static_cast<size_t>(std::popcount(any)),
                           static_cast<size_t>(std::popcount(any & ~heard.stop_places))};
      if (!more_read(most, *than)) return std::nullopt;
    }
    std::sort(found.begin(), found.end());
    for (const uint64_t f : found) matches.push_back({static_cast<uint32_t>(f >> 32), static_cast<uint32_t>(f), {}, 1});
  } else {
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
      if (p.i >= m.i) break;
      if (p.j < m.j && more_read(p.best, before)) before = p.best;
      if (p.i + 1 == m.i && p.j + 1 == m.j) m.run = p.run + 1;
    }
    m.best = {before.words + 1, before.content + (heard.stop[m.i] ? 0 : 1)};
    if (more_read(m.best, out)) out = m.best;
    longest_run = std::max(longest_run, m.run);
  }
  out.in_a_row = longest_run;
  out.whole = v.count >= 2 && longest_run == v.count;
  if (than && !more_read(out, *than)) return std::nullopt;
  return out;
}

namespace {

// The table kept for the column, this one unless one is there already.
std::shared_ptr<const VerseWordsTable> keep(bible::BibleDb& db, std::string_view translation,
                                            std::shared_ptr<const VerseWordsTable> table) {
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
  if (!rows) return nullptr;
  // The same rows answer the verse look-ups from then on, with no query each.
  if (!bible::kept_verse_texts(db, translation)) bible::keep_verse_texts(db, translation, bible::VerseTexts::build(*rows));
  return keep(db, translation, VerseWordsTable::build(*rows));
}

void warm_up_verse_words(state::AppState& state) {
  std::string shown = "KJV";
  if (auto engine = state.sub_state<ScriptureEngine>().lock()) shown = (**engine).translation;
  for (const std::string& translation : {std::string("KJV"), shown}) {
    // Only ahead of the first finals: the close does not wait for it.
    if (state.closing.load()) return;
    const bool kept = state::with_bible_db(state, [&](bible::BibleDb& db) {
                        return db.derived_tables.contains(table_key(db, translation));
                      }).value_or(true);
    if (kept) continue;
    // The close ends the read too (a busy machine draws both out to many
    // seconds at the warm-up's low priority).
    const auto go_on = [&] { return !state.closing.load(); };
    auto rows = state::with_bible_db(state, [&](bible::BibleDb& db) {
      db.conn.set_stop_test([&] { return state.closing.load(); });
      auto read = bible::all_verses(db, translation);
      db.conn.set_stop_test({});
      return read;
    });
    if (!rows) continue;
    auto table = VerseWordsTable::build(*rows, go_on);
    if (!table) return;
    auto texts = bible::VerseTexts::build(*rows);
    (void)state::with_bible_db(state, [&](bible::BibleDb& db) {
      bible::keep_verse_texts(db, translation, std::move(texts));
      return keep(db, translation, table) != nullptr;
    });
  }
}

}  // namespace vantora::scripture
