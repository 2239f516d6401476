#include "app/scripture/records.h"

namespace vantora::scripture {

using records::field;
using records::Presence;

VANTORA_RECORD(ScriptureReference) {
  static const records::RecordDesc<ScriptureReference> d(
      "ScriptureReference",
      {
          field<&ScriptureReference::book>("book"),
          field<&ScriptureReference::chapter>("chapter"),
          field<&ScriptureReference::verseStart>("verseStart"),
          field<&ScriptureReference::verseEnd>("verseEnd").omit_if_unset(),
          field<&ScriptureReference::confidence>("confidence"),
          field<&ScriptureReference::raw>("raw"),
          field<&ScriptureReference::invalidChapter>("invalidChapter").omit_if_unset(),
          field<&ScriptureReference::isFuzzyMatch>("isFuzzyMatch").omit_if_unset(),
          field<&ScriptureReference::matchedInput>("matchedInput").omit_if_unset(),
          field<&ScriptureReference::isRelative>("isRelative").omit_if_unset(),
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
          field<&VerseResult::translationLabel>("translationLabel").omit_if_unset(),
          field<&VerseResult::timestamp>("timestamp"),
          field<&VerseResult::rangeVerses>("rangeVerses").omit_if_unset(),
          field<&VerseResult::secondaryText>("secondaryText").omit_if_unset(),
          field<&VerseResult::secondaryTranslation>("secondaryTranslation").omit_if_unset(),
          field<&VerseResult::secondaryTranslationLabel>("secondaryTranslationLabel").omit_if_unset(),
          field<&VerseResult::secondaryLayout>("secondaryLayout").omit_if_unset(),
          field<&VerseResult::suggestOnly>("suggestOnly").omit_if_unset(),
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
