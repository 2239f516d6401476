#pragma once
// The Bible records that cross the command interface.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantora::bible {

struct BibleVerse {
  std::string book_name;  // bookName
  int64_t chapter = 0;
  int64_t verse = 0;
  std::string text;
  std::string translation;
  bool operator==(const BibleVerse&) const = default;
};

struct ChapterVerse {
  int64_t chapter = 0;
  int64_t verse = 0;
  std::string text;
  bool operator==(const ChapterVerse&) const = default;
};

struct ChapterLoad {
  std::vector<ChapterVerse> verses;
  bool from_cache = true;      // fromCache: every chapter comes from the local databases
  bool fetch_failed = false;   // fetchFailed
  bool operator==(const ChapterLoad&) const = default;
};

struct TranslationInfo {
  std::string code;
  std::string full_name;
  std::optional<std::string> api_bible_id;
  bool is_bundled = false;
  bool is_cached = false;
  int64_t sort_order = 0;
  bool is_imported = false;
  std::optional<std::string> abbreviation;
  bool operator==(const TranslationInfo&) const = default;
};

struct ImportedTranslation {
  std::string code;
  std::string full_name;
  std::optional<std::string> abbreviation;
  std::optional<std::string> language;
  std::optional<std::string> copyright;
  std::string source_format;
  int64_t verse_count = 0;
  int64_t imported_at = 0;
  std::optional<int64_t> attestation_at;
  bool operator==(const ImportedTranslation&) const = default;
};

struct VerseTranslationMatch {
  std::string code;
  std::string label;
  std::string text;
  bool is_imported = false;
  std::optional<double> score;
  bool operator==(const VerseTranslationMatch&) const = default;
};

struct ParsedVerse {
  int64_t book = 0;
  int64_t chapter = 0;
  int64_t verse = 0;
  std::string text;
  bool operator==(const ParsedVerse&) const = default;
};

struct ParsedBible {
  std::string full_name;
  std::optional<std::string> abbreviation;
  std::optional<std::string> language;
  std::optional<std::string> copyright;
  std::string source_format;
  std::vector<ParsedVerse> verses;
  bool operator==(const ParsedBible&) const = default;
};

// How an import is to be stored.
struct CommitOptions {
  bool attestation_accepted = false;
  bool acknowledged_copyright = false;
  std::optional<std::string> full_name;
  std::optional<std::string> abbreviation;
  bool operator==(const CommitOptions&) const = default;
};

// What an import would store, shown before the commit.
struct BibleImportPreview {
  std::string full_name;
  std::optional<std::string> abbreviation;
  std::optional<std::string> language;
  std::optional<std::string> copyright;
  int64_t verse_count = 0;  // the verses the import will store
  std::string source_format;
  int64_t entry_count = 0;  // the verse entries of the file
  // What of the file is not kept as it is (repeats, empty entries); unset
  // when everything is.
  std::optional<std::string> kept_note;
  bool operator==(const BibleImportPreview&) const = default;
};

// The copyright screening of a translation's name: level "ok" or "warn".
struct TranslationNameScreen {
  std::string level = "ok";
  std::optional<std::string> reason;   // "copyright" when an entry matched
  std::optional<std::string> matched;  // the matched entry's display name
  std::string message;
  bool operator==(const TranslationNameScreen&) const = default;
};

// What a Bible file holds, or why it could not be read.
struct BibleImportAnalysis {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<BibleImportPreview> preview;
  TranslationNameScreen screen;
  bool operator==(const BibleImportAnalysis&) const = default;
};

}  // namespace vantora::bible
