#pragma once
// The names an imported Bible carries: resolution from the user's choices,
// the copyright screening, and the clash check against every translation.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bible/records.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::bible {

struct TranslationNameEntry {
  std::string code;
  std::string full_name;
  std::string abbreviation;  // empty when there is none
};

struct ResolvedNames {
  std::string full_name;
  std::optional<std::string> abbreviation;
};

// The options' names (trimmed, both required) or, when they give neither,
// the Bible's own exactly as read.
Result<ResolvedNames> resolve_import_names(const ParsedBible& bible, const CommitOptions& opts);
// "warn" when the abbreviation's key or a phrase of the name matches a known
// copyrighted translation; never fails.
TranslationNameScreen screen_translation_name(std::string_view name, std::optional<std::string_view> abbreviation);
// Fails when the name or the abbreviation is already another translation's.
Result<void> check_translation_name_clash(const std::vector<TranslationNameEntry>& entries, std::string_view name,
                                          std::string_view abbreviation);
// The shipped translations (left out when they cannot be read), then the
// imported ones; `leave_out` is skipped.
Result<std::vector<TranslationNameEntry>> list_all_translation_names(state::AppState& state,
                                                                     std::optional<std::string_view> leave_out);
// Names the user chose must clash with nothing; a file's own names are not
// checked.
Result<void> validate_import_names(state::AppState& state, const ParsedBible& bible, const CommitOptions& opts);

}  // namespace vantora::bible
