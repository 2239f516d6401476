#pragma once
// A Bible file's road in: read by the reader its extension names, summarised
// for the user, then committed to the imported store once confirmed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/bible/records.h"
#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::bible {

BibleImportAnalysis summarize_parsed_bible(const ParsedBible& bible);
// Never an error: a file that cannot be read answers ok false with the text.
BibleImportAnalysis analyze_bible_file(const std::filesystem::path& path);
// Checks the attestation, the verses and the names (the copyright warning
// follows the file's own names as well as the chosen ones), then stores.
Result<ImportedTranslation> commit_parsed_bible(db::Connection& conn, const ParsedBible& bible,
                                                const CommitOptions& opts, int64_t now_ms);

// Bodies of the import commands. None of them announces the change; the
// caller does after a success.
Result<ImportedTranslation> import_bible_file(state::AppState& state, const std::filesystem::path& path,
                                              const CommitOptions& opts, int64_t now_ms);
Result<ImportedTranslation> import_parsed_bible(state::AppState& state, const ParsedBible& bible,
                                                const CommitOptions& opts, int64_t now_ms);
TranslationNameScreen screen_import_names(std::string_view name, std::string_view tag);
// A code that names no imported Bible fails and changes nothing.
Result<void> rename_imported_bible(state::AppState& state, std::string_view code, std::string_view name,
                                   std::optional<std::string_view> tag);
// The bytes of a module of the outside program that ships as ".exe".
Result<std::vector<uint8_t>> read_exe_bible_module(const std::filesystem::path& path);

// The largest module file handed to the pages.
inline constexpr uintmax_t MAX_EXE_MODULE_BYTES = uintmax_t{256} << 20;

}  // namespace vantora::bible
