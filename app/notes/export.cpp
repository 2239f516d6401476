/*
 * Turns a stored note into a plain-text file, and puts the notes window on screen. An export reads
 * title and content through a short-lived NotesDb, proposes a file name made from the title, asks
 * the dialog for a path, and only then builds the text and writes it whole. The naming and text
 * functions work on strings alone and touch neither the database nor the disk. The window part
 * shares no state with the export.
 */
#include "app/notes/export.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <unicode/uchar.h>

#include "app/base/whole_file.h"
#include "app/notes/store.h"
#include "app/presentations/windows.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "framework/app.h"

namespace vantora::notes {

namespace {

bool slug_keeps(char32_t c) {
  if (c == U' ' || c == U'-' || c == U'_') return true;
  const UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  // Lets in numbers that are not alphabetic: "½" passes here as U_OTHER_NUMBER.
  const auto t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

void remove_all(std::string& s, std::string_view what) {
  // The search goes on from the place of the erasure, so "***" loses one pair and keeps one star.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// The order of the steps matters: the quote mark goes before the bullet is looked for, so "> -
// word" becomes "• word". The bullet is told by its space, so a line starting with "**bold**" is
// no list item. Heading marks are stripped once: "#  # heading" keeps "# heading".
std::string clean_line(std::string_view line) {
  std::string_view l = trim_start_unicode(line);
  while (l.starts_with('#')) l.remove_prefix(1);
  l = trim_start_unicode(l);
  if (l.starts_with("> ")) l.remove_prefix(2);
  std::string out;
  if (l.starts_with("- ") || l.starts_with("* ")) {
    out = "\u2022 ";
    l.remove_prefix(2);
  }
  out.append(l);
  remove_all(out, "**");
  remove_all(out, "__");
  remove_all(out, "`");
  return out;
}

}  // namespace

std::string file_name_slug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A kept character is copied as its original bytes; any other gives one "-" per code point, so
    // "c..d" becomes "c--d".
    const size_t start = i;
    const char32_t c = utf8_next(text, i);
    if (slug_keeps(c)) out.append(text.substr(start, i - start));
    else out += '-';
  }
  return out;
}

std::string note_export_lines(std::string_view body) {
  std::string out;
  size_t at = 0;
  // Not the same as an empty `out`: a body that starts with a blank line must keep it.
  bool first = true;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    std::string_view line = body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    out += clean_line(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

std::string note_export_text(std::string_view title, std::string_view body) {
  return std::string(title) + "\n\n" + note_export_lines(body) + "\n";
}

std::string note_export_name(std::string_view title) {
  return std::string(trim_unicode(file_name_slug(title))) + ".txt";
}

Result<NoteText> query_note_title_content(db::Connection& conn, std::string_view id) {
  return conn.query_row("SELECT title, content FROM notes WHERE id = ?1", {id}, [](const db::Row& r) -> Result<NoteText> {
    return NoteText{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1))};
  });
}

Result<std::string> notes_export(state::AppState& state, std::string_view id, const SaveDialog& dialog) {
  NoteText note;
  {
    // Nothing of notes.db is held while the dialog waits for the operator.
    auto db = TRY(use_notes_db(state));
    auto found = query_note_title_content(db.conn(), id);
    if (!found) return fail(AppError::msg("note not found"));
    note = std::move(*found);
  }
  // An empty `dialog` counts as cancelled.
  auto chosen = dialog ? dialog("Export note", note_export_name(note.title)) : std::nullopt;
  if (!chosen) return std::string();
  const std::string text = note_export_text(note.title, note.content);
  const std::filesystem::path target = *chosen;
  if (auto written = base::write_whole_file(target, text); !written)
    return fail(AppError::io("the file could not be written: " + written.error().message));
  // The lossy text is only the answer; the write above used the path itself.
  return utf8_lossy(target.string());
}

Result<void> notes_popout(framework::AppHandle& app) {
  if (presentations::window_exists(app, NOTES_LABEL)) {
    presentations::bring_to_front(app, NOTES_LABEL, false);
    return {};
  }
  auto c = presentations::page_window(NOTES_LABEL, "Vantora \u2014 Notes", "index.html?role=notes", 900, 700, 420, 320);
  auto made = app.create_window(c, [](framework::AppHandle&, const framework::WindowEvent& e) {
    if (e.kind == framework::WindowEventKind::PageLoadStarted)
      write_diag_log("notes", "popout page load started: " + e.url, "info");
    else if (e.kind == framework::WindowEventKind::PageLoadFinished)
      write_diag_log("notes", "popout page load finished", "info");
  });
  if (!made) return fail(AppError::msg(made.error().message));
  return {};
}

}  // namespace vantora::notes
