#pragma once
// A note as a plain-text file, and the notes window.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}
namespace vantora::framework {
class AppHandle;
}

namespace vantora::notes {

inline constexpr const char* NOTES_LABEL = "notes";

// Every character that is not a letter or digit of any script, a space, "-"
// or "_" replaced by "-"; nothing trimmed, shortened or added.
std::string file_name_slug(std::string_view text);
// The body without its Markdown-style markers, lines joined by "\n".
std::string note_export_lines(std::string_view body);
// Title, a blank line, the body's lines, a final line feed.
std::string note_export_text(std::string_view title, std::string_view body);
// The slug of the title, trimmed, and ".txt".
std::string note_export_name(std::string_view title);

struct NoteText {
  std::string title;
  std::string content;
};
Result<NoteText> query_note_title_content(db::Connection& conn, std::string_view id);

// The save dialog: the chosen path, nothing when cancelled.
using SaveDialog = std::function<std::optional<std::filesystem::path>(const std::string& title,
                                                                     const std::string& proposed_name)>;
// The written path, or "" when the dialog was cancelled. The old file stays
// until the new one is completely written.
Result<std::string> notes_export(state::AppState& state, std::string_view id, const SaveDialog& dialog);

// Opens the notes window or brings the open one forward.
Result<void> notes_popout(framework::AppHandle& app);

}  // namespace vantora::notes
