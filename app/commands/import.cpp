// The Bible import commands: pick, read, analyse, screen, commit, rename and
// remove. Every change of the imported Bibles is announced once it is stored:
// live detection learns the new list of translations, then every window hears
// `bible_cache_updated`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/bible/import/pipeline.h"
#include "app/bible/json/bible_json.h"
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/display/display.h"
#include "app/display/file_dialog.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"
#include "app/state/imported_slot.h"
#include "framework/app.h"

namespace vantora::commands {

namespace {

// Called only after a change has been stored. The reload comes before the event, so a window that
// asks for the translations on hearing it meets the new list. Without an application the reload
// still happens and only the event is left out.
void announce_bible_change(Call& c) {
  state::load_imported_bibles(*c.state());
  if (framework::AppHandle* app = c.app()) app->emit("bible_cache_updated", Json{{"imported", true}});
}

// A verse of the renamed translation on the display is shown again, so it
// carries the new name.
void refresh_display_after_rename(Call& c, std::string_view code) {
  framework::AppHandle* app = c.app();
  if (app == nullptr) return;
  // The answer is worked out under the display lock and kept in a plain bool, so the guard is
  // released at the end of the block, before the redisplay is handed the same state.
  bool uses_code = false;
  {
    auto guard = c.state()->sub_state<display::DisplayState>().lock();
    // If the display state can't be locked, the display stays as it is; the rename has already
    // been stored.
    if (!guard) return;
    const display::DisplayState& d = **guard;
    if (d.verse) {
      // The code can be in use in three places: as the verse's own translation, as its second one,
      // or as the display's chosen second translation. ASCII case is ignored, so `imp_mn` matches
      // `IMP_MN`.
      uses_code = equal_ignoring_ascii_case(d.verse->translation, code) ||
                  (d.verse->secondaryTranslation && equal_ignoring_ascii_case(*d.verse->secondaryTranslation, code)) ||
                  (d.secondary_translation && equal_ignoring_ascii_case(*d.secondary_translation, code));
    }
  }
  // The result is dropped on purpose: a failed redraw must not turn a stored rename into a failed
  // command.
  if (uses_code) (void)display::redisplay_current_verse(*app, *c.state());
}

// A system clock set before 1970 would give a negative time; it is raised to 0.
int64_t now_ms() { return std::max<int64_t>(0, base::SystemClock().unix_ms()); }

}  // namespace

// Installs bible_import_pick_file, bible_import_read_file,
// bible_import_analyze, bible_import_analyze_parsed,
// bible_import_screen_names, bible_import_commit, bible_import_commit_parsed,
// bible_import_rename and bible_import_remove (bible_import_list is with the
// Bible family).
void register_import_commands(Registry& r) {
  using bible::CommitOptions;
  using bible::ParsedBible;
  using std::optional;
  using std::string;

  r.set("bible_import_pick_file", wrap([](Call& c) -> optional<string> {
          if (c.app() == nullptr) return std::nullopt;
          display::FileFilter filter{"Bible files",
                                     {"json", "xml", "sqlite", "sqlite3", "db", "bbl", "mybible", "bblx", "bbli",
                                      "sql", "exe"}};
          auto picked = display::open_file_dialog(*c.app(), "Import a Bible", filter);
          // A dialog closed without a choice answers null, just as a missing application does, so
          // the page has one case to handle and no error.
          if (!picked) return std::nullopt;
          // A file name may hold bytes that aren't UTF-8, while the answer has to be JSON text.
          return utf8_lossy(picked->string());
        }),
        Json(nullptr));
  // The module's bytes go back as a raw body, not as a JSON list of numbers.
  r.set("bible_import_read_file", [](Call& c) {
    // This handler isn't wrapped, because it answers with bytes through the responder. It
    // therefore reads its argument and rejects a failed read by itself.
    string path;
    if (!c.arg("path", path)) return;
    auto bytes = bible::read_exe_bible_module(path);
    if (!bytes) return c.reject(bytes.error());
    c.responder().succeed_bytes(std::move(*bytes));
  });
  r.set("bible_import_analyze", wrap([](Call&, string path) { return bible::analyze_bible_file(path); }, {"path"}));
  r.set("bible_import_analyze_parsed",
        wrap([](Call&, ParsedBible parsed) { return bible::summarize_parsed_bible(parsed); }, {"parsed"},
             Inject::State));
  r.set("bible_import_screen_names",
        wrap([](Call&, string name, string tag) { return bible::screen_import_names(name, tag); }, {"name", "tag"}));
  r.set("bible_import_commit", wrap(
                                   [](Call& c, string path, CommitOptions opts) -> Result<bible::ImportedTranslation> {
                                     // TRY leaves the lambda on failure, so a Bible that wasn't
                                     // stored is never announced.
                                     auto stored = TRY(bible::import_bible_file(*c.state(), path, opts, now_ms()));
                                     announce_bible_change(c);
                                     return stored;
                                   },
                                   {"path", "opts"}, Inject::State));
  r.set("bible_import_commit_parsed",
        wrap(
            [](Call& c, ParsedBible parsed, CommitOptions opts) -> Result<bible::ImportedTranslation> {
              // The page sends the verses already parsed, so no file is read here; the options,
              // the time stamp and the announcement are the same as for a file.
              auto stored = TRY(bible::import_parsed_bible(*c.state(), parsed, opts, now_ms()));
              announce_bible_change(c);
              return stored;
            },
            {"parsed", "opts"}, Inject::State));
  r.set("bible_import_rename", wrap(
                                   [](Call& c, string code, string name, optional<string> tag) -> Result<void> {
                                     // The order matters: the new name is stored, then the list is
                                     // reloaded, and only then is the verse shown again. Redrawing
                                     // earlier could still pick up the old name. A null `tag` is
                                     // passed on as it is, and the rename itself decides whether
                                     // to refuse it.
                                     TRY(bible::rename_imported_bible(*c.state(), code, name, tag));
                                     announce_bible_change(c);
                                     refresh_display_after_rename(c, code);
                                     return {};
                                   },
                                   {"code", "name", "tag"}, Inject::State));
  r.set("bible_import_remove", wrap(
                                   [](Call& c, string code) -> Result<void> {
                                     // Removing a code that isn't there is no error, so it is
                                     // announced as well.
                                     TRY(state::imported_db_remove(*c.state(), code));
                                     announce_bible_change(c);
                                     return {};
                                   },
                                   {"code"}, Inject::State));
}

}  // namespace vantora::commands
