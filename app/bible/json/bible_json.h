#pragma once
// JSON forms of the Bible records (camelCase keys, every key written, unset
// values as null), declared on the record engine.
#include "app/bible/records.h"
#include "app/records/record.h"

namespace vantora::bible {

VANTORA_RECORD(BibleVerse);
VANTORA_RECORD(ChapterVerse);
VANTORA_RECORD(ChapterLoad);
VANTORA_RECORD(TranslationInfo);
VANTORA_RECORD(ImportedTranslation);
VANTORA_RECORD(VerseTranslationMatch);
VANTORA_RECORD(ParsedVerse);
VANTORA_RECORD(ParsedBible);
VANTORA_RECORD(CommitOptions);
VANTORA_RECORD(BibleImportPreview);
VANTORA_RECORD(TranslationNameScreen);
VANTORA_RECORD(BibleImportAnalysis);

}  // namespace vantora::bible
