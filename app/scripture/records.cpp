#include "app/scripture/records.h"

namespace vantora::scripture {

using records::field;
using records::Presence;

// The optional keys of the records read back from the front end are
// defaulted: absent or null is unset, and an array may end before them.

VANTORA_RECORD(ScriptureReference) {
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

VANTORA_RECORD(VerseResult) {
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
  static const records::RecordDesc<InvalidReference> d(
      "InvalidReference",
      {
          field<&InvalidReference::reference>("reference"),
          field<&InvalidReference::reason>("reason"),
          field<&InvalidReference::suggestion>("suggestion").omit_if_unset(),
      });
  return d;
}

}  // namespace vantora::scripture
