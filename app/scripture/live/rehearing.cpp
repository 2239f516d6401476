/*
 * Decides whether a newly heard reference is just a less complete hearing of a verse already shown
 * in the sentence. A shown verse is compared when book and chapter agree and the current
 * references do not name it again; then its verse number is tested against the new one.
 */
#include "app/scripture/live/rehearing.h"

#include "app/scripture/continuation.h"
#include "app/scripture/unicode_text.h"

namespace vantora::scripture {

std::string reference_key(const ScriptureReference& r) {
  std::string key = r.book + ":" + std::to_string(r.chapter) + ":" + std::to_string(r.verseStart);
  if (r.verseEnd) key += "-" + std::to_string(*r.verseEnd);
  return key;
}

bool number_is_partial(int64_t a, int64_t b) {
  if (!(0 < a && a < b)) return false;
  const std::string da = std::to_string(a), db = std::to_string(b);
  if (db.starts_with(da) || db.ends_with(da)) return true;        // 1 and 16; 6 and 16
  // Starting at 21 keeps 10 from being a part of 16. It also makes 130 a part of 139.
  if (b >= 21 && b % 10 != 0 && a == b - b % 10) return true;      // 20 and 23
  if (b >= 101 && b % 100 != 0 && a == b - b % 100) return true;   // 100 and 139
  return false;
}

bool shown_among_references(const SentenceShownVerse& item, const std::vector<ScriptureReference>& references) {
  for (const auto& r : references) {
    if (reference_key(r) == item.key) return true;
    // The signs are checked before the casts, as -1 would turn into a huge unsigned number.
    if (equal_ignoring_ascii_case(r.book, item.book) && r.chapter >= 0 &&
        static_cast<uint64_t>(r.chapter) == item.chapter && r.verseStart >= 0 &&
        static_cast<uint64_t>(r.verseStart) == item.verse)
      return true;
  }
  return false;
}

bool is_partial_rehearing(const std::vector<SentenceShownVerse>& shown,
                          const std::vector<ScriptureReference>& references, const ScriptureReference& new_reference,
                          const ReferenceContext& context) {
  if (new_reference.verseEnd) return false;
  bool first = true;
  for (const auto& item : shown) {
    const bool candidate = equal_ignoring_ascii_case(item.book, new_reference.book) && new_reference.chapter >= 0 &&
                           item.chapter == static_cast<uint64_t>(new_reference.chapter) &&
                           !shown_among_references(item, references);
    if (!candidate) continue;
    if (first) {
      first = false;
      // Verse 1 at the end of the text counts whatever verse was shown, even 25, which
      // number_is_partial would refuse. The test does not depend on the item, so once is enough.
      if (new_reference.verseStart == 1 && reference_at_text_end(new_reference.raw, context)) return true;
    }
    if (number_is_partial(new_reference.verseStart, static_cast<int64_t>(item.verse))) return true;
  }
  return false;
}

}  // namespace vantora::scripture
