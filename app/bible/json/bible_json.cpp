/*
 * Tells the record engine how each Bible record maps to JSON by pairing members with their keys.
 * The engine uses the same table to write and to read, and the order of the fields counts in both:
 * objects are written in that order, and a record given as an array is read by position. Records
 * nest through their own descriptions, so a change to ParsedVerse also changes the JSON of
 * ParsedBible. A field is required on reading unless its type or its Presence allows it to be
 * missing, and an unset value is written as null unless omit_if_unset is given.
 */
#include "app/bible/json/bible_json.h"

namespace vantora::bible {

using records::field;
using records::Presence;
using records::RecordDesc;

// The key is a literal independent of the member's name, so renaming a member leaves the JSON
// alone, while editing the literal changes the format for every reader and writer of it.
VANTORA_RECORD(BibleVerse) {
  // A function-local static is built on the first call and kept for later ones; the language makes
  // that first construction safe when several threads arrive at once.
  static const RecordDesc<BibleVerse> d("BibleVerse", {
                                                          field<&BibleVerse::book_name>("bookName"),
                                                          field<&BibleVerse::chapter>("chapter"),
                                                          field<&BibleVerse::verse>("verse"),
                                                          field<&BibleVerse::text>("text"),
                                                          field<&BibleVerse::translation>("translation"),
                                                      });
  return d;
}

// The element type of ChapterLoad's verses. Nothing here checks ranges, so a verse numbered -1
// with empty text is written just as it stands.
VANTORA_RECORD(ChapterVerse) {
  static const RecordDesc<ChapterVerse> d("ChapterVerse", {
                                                              field<&ChapterVerse::chapter>("chapter"),
                                                              field<&ChapterVerse::verse>("verse"),
                                                              field<&ChapterVerse::text>("text"),
                                                          });
  return d;
}

// The values of an untouched record come from its member defaults, not from this table: it is
// written with no verses, fromCache true and fetchFailed false.
VANTORA_RECORD(ChapterLoad) {
  static const RecordDesc<ChapterLoad> d("ChapterLoad", {
                                                            field<&ChapterLoad::verses>("verses"),
                                                            field<&ChapterLoad::from_cache>("fromCache"),
                                                            field<&ChapterLoad::fetch_failed>("fetchFailed"),
                                                        });
  return d;
}

// An unset apiBibleId or abbreviation keeps its key with the value null, so a reader finds the
// same eight keys for bundled and imported translations alike.
VANTORA_RECORD(TranslationInfo) {
  static const RecordDesc<TranslationInfo> d("TranslationInfo", {
                                                                    field<&TranslationInfo::code>("code"),
                                                                    field<&TranslationInfo::full_name>("fullName"),
                                                                    field<&TranslationInfo::api_bible_id>("apiBibleId"),
                                                                    field<&TranslationInfo::is_bundled>("isBundled"),
                                                                    field<&TranslationInfo::is_cached>("isCached"),
                                                                    field<&TranslationInfo::sort_order>("sortOrder"),
                                                                    field<&TranslationInfo::is_imported>("isImported"),
                                                                    field<&TranslationInfo::abbreviation>("abbreviation"),
                                                                });
  return d;
}

// verseCount counts the verses stored, not the entries of the file: a verse given twice counts
// once. attestationAt can be null, whereas importedAt is a plain number.
VANTORA_RECORD(ImportedTranslation) {
  static const RecordDesc<ImportedTranslation> d(
      "ImportedTranslation", {
                                 field<&ImportedTranslation::code>("code"),
                                 field<&ImportedTranslation::full_name>("fullName"),
                                 field<&ImportedTranslation::abbreviation>("abbreviation"),
                                 field<&ImportedTranslation::language>("language"),
                                 field<&ImportedTranslation::copyright>("copyright"),
                                 field<&ImportedTranslation::source_format>("sourceFormat"),
                                 field<&ImportedTranslation::verse_count>("verseCount"),
                                 field<&ImportedTranslation::imported_at>("importedAt"),
                                 field<&ImportedTranslation::attestation_at>("attestationAt"),
                             });
  return d;
}

// An unset score is written as null, which keeps a match without a score apart from one that
// scored 0.
VANTORA_RECORD(VerseTranslationMatch) {
  static const RecordDesc<VerseTranslationMatch> d(
      "VerseTranslationMatch", {
                                   field<&VerseTranslationMatch::code>("code"),
                                   field<&VerseTranslationMatch::label>("label"),
                                   field<&VerseTranslationMatch::text>("text"),
                                   field<&VerseTranslationMatch::is_imported>("isImported"),
                                   field<&VerseTranslationMatch::score>("score"),
                               });
  return d;
}

// The array [1,1,2,"b"] is read as book 1, chapter 1, verse 2. The first three fields are all
// integers, so swapping two of them here would still read such arrays without an error but put the
// numbers in the wrong members. Book and verse limits are not applied at this point;
// clean_imported_verses does that.
VANTORA_RECORD(ParsedVerse) {
  static const RecordDesc<ParsedVerse> d("ParsedVerse", {
                                                            field<&ParsedVerse::book>("book"),
                                                            field<&ParsedVerse::chapter>("chapter"),
                                                            field<&ParsedVerse::verse>("verse"),
                                                            field<&ParsedVerse::text>("text"),
                                                        });
  return d;
}

VANTORA_RECORD(ParsedBible) {
  static const RecordDesc<ParsedBible> d("ParsedBible", {
                                                            field<&ParsedBible::full_name>("fullName"),
                                                            field<&ParsedBible::abbreviation>("abbreviation"),
                                                            field<&ParsedBible::language>("language"),
                                                            field<&ParsedBible::copyright>("copyright"),
                                                            field<&ParsedBible::source_format>("sourceFormat"),
                                                            field<&ParsedBible::verses>("verses"),
                                                        });
  return d;
}

// Both flags are required, so a request that leaves one out is refused instead of being read as
// false. The two names are Defaulted and may be missing or null. They come last, which lets the
// array form stop after the flags: [true,false] is read, [true] is refused.
VANTORA_RECORD(CommitOptions) {
  static const RecordDesc<CommitOptions> d(
      "CommitOptions", {
                           field<&CommitOptions::attestation_accepted>("attestationAccepted"),
                           field<&CommitOptions::acknowledged_copyright>("acknowledgedCopyright"),
                           field<&CommitOptions::full_name>("fullName", Presence::Defaulted),
                           field<&CommitOptions::abbreviation>("abbreviation", Presence::Defaulted),
                       });
  return d;
}

// entryCount is Defaulted, so a preview written without that key can still be read. keptNote
// departs from the null convention: its key is left out when there is no note.
VANTORA_RECORD(BibleImportPreview) {
  static const RecordDesc<BibleImportPreview> d(
      "BibleImportPreview", {
                                field<&BibleImportPreview::full_name>("fullName"),
                                field<&BibleImportPreview::abbreviation>("abbreviation"),
                                field<&BibleImportPreview::language>("language"),
                                field<&BibleImportPreview::copyright>("copyright"),
                                field<&BibleImportPreview::verse_count>("verseCount"),
                                field<&BibleImportPreview::source_format>("sourceFormat"),
                                field<&BibleImportPreview::entry_count>("entryCount", Presence::Defaulted),
                                field<&BibleImportPreview::kept_note>("keptNote").omit_if_unset(),
                            });
  return d;
}

// level and message are written for every screening; reason and matched appear only when set, so a
// reader has to test for the key and not for null.
VANTORA_RECORD(TranslationNameScreen) {
  static const RecordDesc<TranslationNameScreen> d(
      "TranslationNameScreen", {
                                   field<&TranslationNameScreen::level>("level"),
                                   field<&TranslationNameScreen::reason>("reason").omit_if_unset(),
                                   field<&TranslationNameScreen::matched>("matched").omit_if_unset(),
                                   field<&TranslationNameScreen::message>("message"),
                               });
  return d;
}

// ok and screen are present in every analysis, while error and preview are left out when unset.
// The preview and the screen are written by the two descriptions above, including their own
// omitted keys.
VANTORA_RECORD(BibleImportAnalysis) {
  static const RecordDesc<BibleImportAnalysis> d(
      "BibleImportAnalysis", {
                                 field<&BibleImportAnalysis::ok>("ok"),
                                 field<&BibleImportAnalysis::error>("error").omit_if_unset(),
                                 field<&BibleImportAnalysis::preview>("preview").omit_if_unset(),
                                 field<&BibleImportAnalysis::screen>("screen"),
                             });
  return d;
}

}  // namespace vantora::bible
