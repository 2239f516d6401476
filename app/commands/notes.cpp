// Commands of sermon notes: the store, the export and the notes window.
#include <optional>
#include <string>

#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/display/file_dialog.h"
#include "app/notes/export.h"
#include "app/notes/store.h"
#include "framework/app.h"

namespace vantora::commands {

namespace {

// The emitter captures the application pointer and not the Call, so it holds no reference to the
// call itself. Without an application the store still does its work and the event is dropped.
notes::NotesEmit notes_emitter(Call& c) {
  framework::AppHandle* app = c.app();
  return [app](const std::string& id) {
    if (app) app->emit(notes::NOTES_UPDATED_EVENT, id);
  };
}

}  // namespace

void register_notes_commands(Registry& r) {
  using std::optional;
  using std::string;
  r.set("notes_list", wrap([](Call& c) { return notes::notes_list(*c.state()); }, {}, Inject::State));
  r.set("notes_get", wrap([](Call& c, string id) { return notes::notes_get(*c.state(), id); }, {"id"}, Inject::State));
  // The names in the list match the lambda's parameters after the Call by position, so both must
  // change together. An absent or null id reaches the store as an empty optional.
  r.set("notes_save", wrap([](Call& c, optional<string> id, string title, string content,
                              optional<string> display_title) {
          return notes::notes_save(*c.state(), id, title, content, display_title, notes_emitter(c));
        }, {"id", "title", "content", "displayTitle"}, Inject::State));
  r.set("notes_delete", wrap([](Call& c, string id) { return notes::notes_delete(*c.state(), id, notes_emitter(c)); },
                             {"id"}, Inject::State));
  r.set("notes_export", wrap([](Call& c, string id) {
          framework::AppHandle* app = c.app();
          // The export asks for its target through this callback, which keeps the dialog out of
          // the notes code. With no application it answers no path and no dialog opens, whereas
          // notes_popout below refuses with an error.
          return notes::notes_export(*c.state(), id, [app](const string& title, const string& proposed) {
            if (!app) return std::optional<std::filesystem::path>();
            return display::save_file_dialog(*app, title, proposed);
          });
        }, {"id"}, Inject::State));
  r.set("notes_popout", wrap([](Call& c) -> Result<void> {
          if (!c.app()) return fail(AppError::msg("no window system is running"));
          return notes::notes_popout(*c.app());
        }));
}

}  // namespace vantora::commands
