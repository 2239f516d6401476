#include "app/bible/verse_texts.h"

#include <algorithm>
#include <limits>

#include "app/shell/text.h"

namespace vantora::bible {

namespace {

std::string texts_key(const BibleDb& db, std::string_view translation) {
  return "verse texts " + translation_column(db, translation);
}

}  // namespace

std::shared_ptr<const VerseTexts> VerseTexts::build(const std::vector<NumberedVerse>& rows) {
  auto t = std::make_shared<VerseTexts>();
  struct Placed {
    uint64_t chapter;
    int64_t verse;
    size_t index;
  };
  std::vector<Placed> order;
  order.reserve(rows.size());
  size_t bytes = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    order.push_back({key(rows[i].book_number, rows[i].chapter), rows[i].verse, i});
    if (rows[i].text) bytes += rows[i].text->size();
  }
  if (bytes > std::numeric_limits<uint32_t>::max() || rows.size() > std::numeric_limits<uint32_t>::max())
    return nullptr;
  std::sort(order.begin(), order.end(), [](const Placed& a, const Placed& b) {
    return a.chapter != b.chapter ? a.chapter < b.chapter : a.verse < b.verse;
  });
  t->buffer_.reserve(bytes);
  t->rows_.reserve(rows.size());
  for (size_t k = 0; k < order.size(); ++k) {
    const Placed& p = order[k];
    if (k > 0 && order[k - 1].chapter == p.chapter && order[k - 1].verse == p.verse) return nullptr;
    // A key made of numbers out of range could stand for another chapter.
    const auto& row = rows[p.index];
    if (row.book_number < 0 || row.book_number > std::numeric_limits<uint32_t>::max() || row.chapter < 0 ||
        row.chapter > std::numeric_limits<uint32_t>::max())
      return nullptr;
    Row r;
    r.verse = p.verse;
    if (row.text) {
      r.has_text = true;
      r.first = static_cast<uint32_t>(t->buffer_.size());
      r.size = static_cast<uint32_t>(row.text->size());
      // Blank when nothing is left after its leading spaces.
      r.blank = trim_start_unicode(*row.text).empty();
      t->buffer_ += *row.text;
    }
    auto [it, added] = t->chapters_.try_emplace(p.chapter, static_cast<uint32_t>(t->rows_.size()), 0);
    ++it->second.second;
    t->rows_.push_back(r);
  }
  return t;
}

std::span<const VerseTexts::Row> VerseTexts::chapter(int64_t book_number, int64_t chapter) const {
  if (book_number < 0 || chapter < 0 || book_number > std::numeric_limits<uint32_t>::max() ||
      chapter > std::numeric_limits<uint32_t>::max())
    return {};
  const auto it = chapters_.find(key(book_number, chapter));
  if (it == chapters_.end()) return {};
  return std::span<const Row>(rows_).subspan(it->second.first, it->second.second);
}

const VerseTexts::Row* VerseTexts::row(int64_t book_number, int64_t chapter, int64_t verse) const {
  const auto rows = this->chapter(book_number, chapter);
  const auto it =
      std::lower_bound(rows.begin(), rows.end(), verse, [](const Row& r, int64_t n) { return r.verse < n; });
  return it == rows.end() || it->verse != verse ? nullptr : &*it;
}

void keep_verse_texts(BibleDb& db, std::string_view translation, std::shared_ptr<const VerseTexts> texts) {
  if (!texts) return;
  auto& slot = db.derived_tables[texts_key(db, translation)];
  if (!slot) slot = std::move(texts);
}

std::shared_ptr<const VerseTexts> kept_verse_texts(const BibleDb& db, std::string_view translation) {
  const auto it = db.derived_tables.find(texts_key(db, translation));
  if (it == db.derived_tables.end()) return nullptr;
  return std::static_pointer_cast<const VerseTexts>(it->second);
}

}  // namespace vantora::bible
