#include "app/bible/import/pipeline.h"

#include "app/bible/imported.h"
#include "app/bible/import/name_rules.h"
#include "app/bible/parsers/parsers.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"

namespace vantora::bible {

BibleImportAnalysis summarize_parsed_bible(const ParsedBible& bible) {
  BibleImportAnalysis a;
  // The preview counts what the store will keep, by the store's own rule.
  auto kept = keep_imported_verses(bible.verses);
  // Two cases meet here: the keep rule refused the whole file and carries its own message, or it
  // accepted the file but kept nothing, which needs the message given here.
  if (!kept || kept->verses.empty()) {
    a.error = fmt_app_error(kept ? AppError::invalid_input("No readable verses were found in this file.") : kept.error());
    return a;
  }
  a.ok = true;
  // The verse count is taken after dropping and merging, the entry count before. Three entries, of
  // which two give the same verse and one is blank, show as 1 verse from 3 entries. The values are
  // positional, so their order must follow the struct's.
  BibleImportPreview p{bible.full_name,
                       bible.abbreviation,
                       bible.language,
                       bible.copyright,
                       static_cast<int64_t>(kept->verses.size()),
                       bible.source_format,
                       static_cast<int64_t>(kept->entries),
                       std::nullopt};
  if (std::string note = kept_verses_note(*kept); !note.empty()) p.kept_note = std::move(note);
  a.preview = std::move(p);
  a.screen = screen_translation_name(bible.full_name, bible.abbreviation);
  return a;
}

BibleImportAnalysis analyze_bible_file(const std::filesystem::path& path) {
  auto parsed = parse_bible_file(path);
  if (parsed) return summarize_parsed_bible(*parsed);
  BibleImportAnalysis a;
  a.ok = false;
  a.error = fmt_app_error(parsed.error());
  return a;
}

Result<ImportedTranslation> commit_parsed_bible(db::Connection& conn, const ParsedBible& bible,
                                                const CommitOptions& opts, int64_t now_ms) {
  if (!opts.attestation_accepted)
    return fail(AppError::invalid_input(
        "You must confirm you have the right to import, display, and broadcast this translation."));
  // Catches only a file without entries. One whose entries are all unusable gets past this and is
  // refused by insert_imported_translation.
  if (bible.verses.empty()) return fail(AppError::invalid_input("That file contained no verses."));
  auto names = TRY(resolve_import_names(bible, opts));
  TranslationNameScreen own = screen_translation_name(bible.full_name, bible.abbreviation);
  TranslationNameScreen chosen = screen_translation_name(names.full_name, names.abbreviation);
  // A rename cannot shed the warning: a file named "New International Version" and renamed "My
  // Bible" still warns through its own names. The chosen names count only when they alone warn, so
  // the file's own message is shown when both do.
  const TranslationNameScreen& counting = (own.level == "warn" || chosen.level != "warn") ? own : chosen;
  if (counting.level == "warn" && !opts.acknowledged_copyright)
    return fail(AppError::invalid_input(counting.message));
  // The Bible is copied, verses included, only when a name really changes. The copy must carry the
  // new names before the insert, since the stored code is derived from them as well.
  if (names.full_name != bible.full_name || names.abbreviation != bible.abbreviation) {
    ParsedBible renamed = bible;
    renamed.full_name = names.full_name;
    renamed.abbreviation = names.abbreviation;
    return insert_imported_translation(conn, renamed, now_ms, now_ms);
  }
  return insert_imported_translation(conn, bible, now_ms, now_ms);
}

Result<ImportedTranslation> import_parsed_bible(state::AppState& state, const ParsedBible& bible,
                                                const CommitOptions& opts, int64_t now_ms) {
  TRY(validate_import_names(state, bible, opts));
  // A negative time is raised to 0. The same value becomes both the import time and the
  // attestation time.
  const int64_t at = now_ms < 0 ? 0 : now_ms;
  return state::with_imported_db(state,
                                 [&](db::Connection& c) { return commit_parsed_bible(c, bible, opts, at); });
}

Result<ImportedTranslation> import_bible_file(state::AppState& state, const std::filesystem::path& path,
                                              const CommitOptions& opts, int64_t now_ms) {
  auto parsed = TRY(parse_bible_file(path));
  return import_parsed_bible(state, parsed, opts, now_ms);
}

TranslationNameScreen screen_import_names(std::string_view name, std::string_view tag) {
  // A blank tag is screened as no abbreviation, which leaves the name's phrases as the only thing
  // that can match.
  std::string_view t = trim_unicode(tag);
  return screen_translation_name(trim_unicode(name),
                                 t.empty() ? std::nullopt : std::optional<std::string_view>(t));
}

Result<void> rename_imported_bible(state::AppState& state, std::string_view code, std::string_view name,
                                   std::optional<std::string_view> tag) {
  const std::string n(trim_unicode(name));
  // A missing tag counts as a blank one and is refused below, so a rename must supply both names
  // even when only one changes.
  const std::string t(trim_unicode(tag.value_or(std::string_view())));
  if (n.empty()) return fail(AppError::invalid_input("Name cannot be empty."));
  if (t.empty()) return fail(AppError::invalid_input("Abbreviation cannot be empty."));
  // Renaming a code that names nothing would answer success while nothing
  // changed; the user is told instead.
  auto existing = TRY(state::with_imported_db(state, [&](db::Connection& c) { return get_imported_translation(c, code); }));
  if (!existing) return fail(AppError::not_found("No imported Bible has the code \"" + std::string(code) + "\"."));
  auto entries = TRY(list_all_translation_names(state, code));
  TRY(check_translation_name_clash(entries, n, t));
  return state::with_imported_db(state, [&](db::Connection& c) {
    return rename_imported_translation(c, code, n, std::optional<std::string_view>(t));
  });
}

Result<std::vector<uint8_t>> read_exe_bible_module(const std::filesystem::path& path) {
  // The extension comes without its dot, which the message adds itself.
  const std::string ext = bible_file_extension(path);
  if (ext != "exe")
    return fail(AppError::invalid_input("Refusing to read a ." + ext +
                                        " file here. This is only for BibleShow modules."));
  // The limit is 256 << 20, or 268,435,456 bytes. The message states the same size in words, so
  // the two must change together.
  std::string read = TRY(
      read_whole_file(path, MAX_EXE_MODULE_BYTES, "This file is too large to be a Bible module (more than 256 MB)."));
  std::vector<uint8_t> bytes(read.begin(), read.end());
  return bytes;
}

}  // namespace vantora::bible
