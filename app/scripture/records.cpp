/*
 * Ties each record struct to its JSON keys through a table of fields, and besides that writes a
 * VerseResult by hand without the tables. verse_result_json sizes a string, then a VerseWriter
 * appends to it, going from verse to reference and down to text, number and flag; text also keeps
 * the running UTF-8 verdict that is handed back at the end. The hand-written path repeats the key
 * names, order and omission rules of the VerseResult, ScriptureReference and RangeVerse tables, so
 * a change to one has to be made in both.
 */
#include "app/scripture/records.h"

#include <cstring>

#include "app/scripture/unicode_text.h"

namespace vantora::scripture {

using records::field;
using records::Presence;

// The optional keys of the records read back from the front end are
// defaulted: absent or null is unset, and an array may end before them.

VANTORA_RECORD(ScriptureReference) {
  // The order here is the order of the keys written and of the slots when the record is read from
  // an array. verseEnd may be unset yet stands before the required confidence, so an array has to
  // hold null in its place, as in ["John",3,16,null,0.9,"John 3:16"].
  static const records::RecordDesc<ScriptureReference> d(
      "ScriptureReference",
      {
          field<&ScriptureReference::book>("book"),
          field<&ScriptureReference::chapter>("chapter"),
          field<&ScriptureReference::verseStart>("verseStart"),
          field<&ScriptureReference::verseEnd>("verseEnd", Presence::Defaulted).omit_if_unset(),
          field<&ScriptureReference::confidence>("confidence"),
          field<&ScriptureReference::raw>("raw"),
          field<&ScriptureReference::invalidChapter>("invalidChapter", Presence::Defaulted).omit_if_unset(),
          field<&ScriptureReference::isFuzzyMatch>("isFuzzyMatch", Presence::Defaulted).omit_if_unset(),
          field<&ScriptureReference::matchedInput>("matchedInput", Presence::Defaulted).omit_if_unset(),
          field<&ScriptureReference::isRelative>("isRelative", Presence::Defaulted).omit_if_unset(),
      });
  return d;
}

VANTORA_RECORD(RangeVerse) {
  static const records::RecordDesc<RangeVerse> d(
      "RangeVerse", {field<&RangeVerse::verse>("verse"), field<&RangeVerse::text>("text")});
  return d;
}

// verse_result_json below writes these fields too, in the same order.
VANTORA_RECORD(VerseResult) {
  // timestamp, the sixth field, is the last required one, so an array may stop right after it,
  // with null in the fifth slot when there is no label.
  static const records::RecordDesc<VerseResult> d(
      "VerseResult",
      {
          field<&VerseResult::id>("id"),
          field<&VerseResult::reference>("reference"),
          field<&VerseResult::text>("text"),
          field<&VerseResult::translation>("translation"),
          field<&VerseResult::translationLabel>("translationLabel", Presence::Defaulted).omit_if_unset(),
          field<&VerseResult::timestamp>("timestamp"),
          field<&VerseResult::rangeVerses>("rangeVerses", Presence::Defaulted).omit_if_unset(),
          field<&VerseResult::secondaryText>("secondaryText", Presence::Defaulted).omit_if_unset(),
          field<&VerseResult::secondaryTranslation>("secondaryTranslation", Presence::Defaulted).omit_if_unset(),
          field<&VerseResult::secondaryTranslationLabel>("secondaryTranslationLabel", Presence::Defaulted).omit_if_unset(),
          field<&VerseResult::secondaryLayout>("secondaryLayout", Presence::Defaulted).omit_if_unset(),
          field<&VerseResult::suggestOnly>("suggestOnly", Presence::Defaulted).omit_if_unset(),
          field<&VerseResult::missingVerses>("missingVerses", Presence::Defaulted).omit_if_unset(),
      });
  return d;
}

VANTORA_RECORD(RelatedReference) {
  static const records::RecordDesc<RelatedReference> d(
      "RelatedReference",
      {
          field<&RelatedReference::book>("book"),
          field<&RelatedReference::chapter>("chapter"),
          field<&RelatedReference::verseStart>("verseStart"),
          field<&RelatedReference::confidence>("confidence"),
          field<&RelatedReference::raw>("raw"),
      });
  return d;
}

VANTORA_RECORD(FollowPassage) {
  // index and shownBy are optional but lack omit_if_unset, so when unset they are written as null
  // and their keys stay in the object.
  static const records::RecordDesc<FollowPassage> d(
      "FollowPassage",
      {
          field<&FollowPassage::label>("label"),
          field<&FollowPassage::book>("book"),
          field<&FollowPassage::chapter>("chapter"),
          field<&FollowPassage::verses>("verses"),
          field<&FollowPassage::index>("index"),
          field<&FollowPassage::queue>("queue"),
          field<&FollowPassage::translation>("translation"),
          field<&FollowPassage::shownBy>("shownBy"),
          field<&FollowPassage::following>("following"),
      });
  return d;
}

VANTORA_RECORD(InvalidReference) {
  // An unset suggestion leaves its key out altogether, where FollowPassage would write null.
  static const records::RecordDesc<InvalidReference> d(
      "InvalidReference",
      {
          field<&InvalidReference::reference>("reference"),
          field<&InvalidReference::reason>("reason"),
          field<&InvalidReference::suggestion>("suggestion").omit_if_unset(),
      });
  return d;
}

namespace {

// Whether a text has a byte JSON writes escaped (a control, '"' or '\\'),
// eight bytes at a time: a verse's text most often has none, and goes out
// in one copy.
bool needs_escape(std::string_view text) {
  // has_zero is non-zero exactly when some byte of w is zero: 0x00 less 1 borrows and leaves 0xFF
  // with its top bit set, while ~w drops bytes whose top bit was set before. A borrow can also
  // mark the byte above, but it starts only at a true zero, so the yes or no holds in either byte
  // order.
  constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
  const auto has_zero = [](uint64_t w) { return (w - ONES) & ~w & HIGHS; };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    // memcpy reads the word at any address; reading through a cast pointer would need aligned
    // text.
    std::memcpy(&w, text.data() + i, 8);
    // Bytes below 0x20 (top bits clear, the value less 0x20 borrows), and
    // the two marks.
    const uint64_t low = (w - 0x2020202020202020ull) & ~w & HIGHS;
    // XOR with a mark repeated in all eight bytes turns a matching byte into zero for has_zero to
    // find. In low, 0x1F less 0x20 gives 0xFF and counts, 0x20 gives 0 and does not, and bytes
    // from 0x80 up are masked out, so accented text stays on the quick path.
    if (low | has_zero(w ^ (0x22 * ONES)) | has_zero(w ^ (0x5C * ONES))) return true;
  }
  for (; i < text.size(); ++i) {
    // Unsigned, since a signed char from 0x80 up would be negative and pass for a control.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\') return true;
  }
  return false;
}

// Appends to a string it does not own, which must outlive it. Commas and opening braces are part
// of the key literals, so the first key of each object has to belong to a field that is always
// written (id, book, verse); an optional one there would lose the brace when unset.
class VerseWriter {
 public:
  explicit VerseWriter(std::string& out) : out_(out) {}
  bool well_formed() const { return well_formed_; }

  // `key` is the key, its quotes and the colon, with the comma before it.
  void text(std::string_view key, std::string_view value) {
    out_ += key;
    // Both branches add the quotes. Bytes that are not valid UTF-8 still go out; they only turn
    // well_formed_ false, which then stays false and spares the later texts the check.
    if (needs_escape(value)) {
      records::write_string(value, out_);
    } else {
      out_ += '"';
      out_ += value;
      out_ += '"';
    }
    // As a JSON reader takes it: RFC 3629's UTF-8.
    if (well_formed_) well_formed_ = is_valid_utf8(value);
  }
  void number(std::string_view key, int64_t value) {
    out_ += key;
    records::write_i64(value, out_);
  }
  void flag(std::string_view key, bool value) {
    out_ += key;
    out_ += value ? "true" : "false";
  }
  void reference(const ScriptureReference& r) {
    text("{\"book\":", r.book);
    number(",\"chapter\":", r.chapter);
    number(",\"verseStart\":", r.verseStart);
    // The test is whether the optional is set, not its value: a flag set to false is still
    // written, as omit_if_unset does it.
    if (r.verseEnd) number(",\"verseEnd\":", *r.verseEnd);
    out_ += ",\"confidence\":";
    records::write_f64(r.confidence, out_);
    text(",\"raw\":", r.raw);
    if (r.invalidChapter) flag(",\"invalidChapter\":", *r.invalidChapter);
    if (r.isFuzzyMatch) flag(",\"isFuzzyMatch\":", *r.isFuzzyMatch);
    if (r.matchedInput) text(",\"matchedInput\":", *r.matchedInput);
    if (r.isRelative) flag(",\"isRelative\":", *r.isRelative);
    out_ += '}';
  }
  void verse(const VerseResult& v) {
    text("{\"id\":", v.id);
    out_ += ",\"reference\":";
    reference(v.reference);
    text(",\"text\":", v.text);
    text(",\"translation\":", v.translation);
    if (v.translationLabel) text(",\"translationLabel\":", *v.translationLabel);
    number(",\"timestamp\":", v.timestamp);
    // A list that is set but empty comes out as [], distinct from an unset one, which has no key.
    if (v.rangeVerses) {
      out_ += ",\"rangeVerses\":[";
      for (size_t i = 0; i < v.rangeVerses->size(); ++i) {
        number(i ? ",{\"verse\":" : "{\"verse\":", (*v.rangeVerses)[i].verse);
        text(",\"text\":", (*v.rangeVerses)[i].text);
        out_ += '}';
      }
      out_ += ']';
    }
    if (v.secondaryText) text(",\"secondaryText\":", *v.secondaryText);
    if (v.secondaryTranslation) text(",\"secondaryTranslation\":", *v.secondaryTranslation);
    if (v.secondaryTranslationLabel) text(",\"secondaryTranslationLabel\":", *v.secondaryTranslationLabel);
    if (v.secondaryLayout) text(",\"secondaryLayout\":", *v.secondaryLayout);
    if (v.suggestOnly) flag(",\"suggestOnly\":", *v.suggestOnly);
    if (v.missingVerses) {
      out_ += ",\"missingVerses\":[";
      for (size_t i = 0; i < v.missingVerses->size(); ++i) {
        if (i) out_ += ',';
        records::write_i64((*v.missingVerses)[i], out_);
      }
      out_ += ']';
    }
    out_ += '}';
  }

 private:
  std::string& out_;
  bool well_formed_ = true;
};

}  // namespace

std::string verse_result_json(const VerseResult& v, bool* well_formed) {
  std::string out;
  // Only an estimate: texts left out of the sum, such as secondaryText, make the string grow if
  // they do not fit. With texts at 320 the reserve is 320 + 20 + 256 = 596 bytes.
  size_t texts = v.id.size() + v.reference.book.size() + v.reference.raw.size() + v.text.size() + 64;
  if (v.rangeVerses)
    for (const auto& r : *v.rangeVerses) texts += r.text.size() + 32;
  // Room for the keys and numbers besides, and a little for escapes.
  out.reserve(texts + texts / 16 + 256);
  VerseWriter w(out);
  w.verse(v);
  // Overwritten with true or false alike, so the caller's starting value does not matter.
  if (well_formed) *well_formed = w.well_formed();
  return out;
}

}  // namespace vantora::scripture
