// Commands of presentations and their editor, the overlay designer and the
// help window.
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/base/runtime.h"
#include "app/commands/call.h"
#include "app/commands/errors.h"
#include "app/commands/registry.h"
#include "app/presentations/designer.h"
#include "app/presentations/editor.h"
#include "app/presentations/store.h"
#include "app/presentations/windows.h"
#include "framework/app.h"

namespace vantora::commands {

namespace {

using namespace presentations;

// Tells the windows which presentation changed. A run without an application skips the event, and
// the command's own result is not affected.
void emit_changed(Call& c, const std::string& id) {
  if (c.app()) c.app()->emit("presentation_changed", id);
}

// The editor's window operations, or none in a run without windows.
struct NoWindows final : EditorWindows {
  bool editor_exists() override { return false; }
  void bring_editor_to_front() override {}
  void emit_to_editor(const std::string&, const records::Json&) override {}
  // Creating the window is the one operation here that reports an error. The others do nothing, so
  // the editor's commands can call them without first asking whether windows exist.
  Result<void> create_editor() override { return fail(AppError::msg("no window system is running")); }
  void destroy_editor() override {}
  void close_main() override {}
};

// Callers dereference the result within a single expression, so the object lives just until the
// editor state's method returns. That method must not keep the reference.
std::unique_ptr<EditorWindows> editor_windows(Call& c) {
  if (c.app()) return app_editor_windows(*c.app());
  return std::make_unique<NoWindows>();
}

// Runs a designer step on the runtime's timers and answers when it ends.
template <class T, class Answer>
void answer_when_done(Call& c, base::Task<T> task, Answer answer) {
  // The task ends after the handler has returned, so the responder is taken out of the call and
  // shared with the callback.
  auto responder = std::make_shared<Responder>(std::move(c.responder()));
  base::global_runtime().spawn_with<T>(std::move(task), [responder, answer](base::TaskResult<T> r) mutable {
    if (!r) return responder->fail_text("the window step did not finish: " + r.error().message());
    // A void task has no value to pass on, so its answer function takes the responder alone. The
    // choice is made at compile time, because the other branch would not compile for void.
    if constexpr (std::is_void_v<T>) answer(*responder);
    else answer(*responder, std::move(*r));
  });
}

}  // namespace

void register_presentations_commands(Registry& r) {
  using std::optional;
  using std::string;

  r.set("presentations_list",
        wrap([](Call& c) { return songs_db_presentations_list(*c.state()); }, {}, Inject::State));
  r.set("presentation_get",
        wrap([](Call& c, string id) { return songs_db_presentation_get(*c.state(), id); }, {"id"}, Inject::State));
  r.set("presentation_save", wrap([](Call& c, PresentationSave p) -> Result<PresentationSummary> {
          // TRY leaves the command when the save fails, so the event goes out only after a
          // successful save, with the id the store answered.
          auto saved = TRY(songs_db_presentation_save(*c.state(), p));
          emit_changed(c, saved.id);
          return saved;
        }, {"presentation"}, Inject::State));
  r.set("presentation_rename", wrap([](Call& c, string id, string name) -> Result<void> {
          // The store answers how many rows it changed. An unknown id changes 0, so the command
          // succeeds with null and no window is told to reload.
          if (TRY(songs_db_presentation_rename(*c.state(), id, name)) > 0) emit_changed(c, id);
          return {};
        }, {"id", "name"}, Inject::State));
  r.set("presentation_delete", wrap([](Call& c, string id) -> Result<void> {
          // Asked before the database lock is taken; the two are never held together.
          const bool shown = c.app() && window_exists(*c.app(), EDITOR_LABEL);
          // The refusal needs both facts: whether the editor's window exists now, and which
          // presentation the editor state holds. With d1 in the open editor, deleting d1 is
          // refused until the editor is closed.
          if (editor_state().is_open_in_editor(shown, id))
            return fail(AppError::invalid_input(
                "It is open in the presentation editor. Close it there first, then delete it."));
          if (TRY(songs_db_presentation_delete(*c.state(), id)) > 0) emit_changed(c, id);
          return {};
        }, {"id"}, Inject::State));

  r.set("presentation_editor_open",
        wrap([](Call& c, string id) { return editor_state().open(*editor_windows(c), id); }, {"id"}));
  r.set("presentation_editor_target", wrap([](Call&) { return editor_state().target(); }));
  // An absent or null id passes an empty optional on, which lets the page say that it shows no
  // presentation.
  r.set("presentation_editor_showing",
        wrap([](Call&, optional<string> id) { editor_state().set_showing(std::move(id)); }, {"id"}));
  r.set("presentation_editor_dirty", wrap([](Call&, bool dirty) { editor_state().set_dirty(dirty); }, {"dirty"}));
  r.set("presentation_editor_close", wrap([](Call& c) { editor_state().close(*editor_windows(c)); }));
  r.set("presentation_editor_quit", wrap([](Call& c) { editor_state().quit(*editor_windows(c)); }));
  r.set("presentation_editor_quit_shown", wrap([](Call&) { editor_state().quit_shown(); }));
  r.set("presentation_editor_quit_answered", wrap([](Call&) { editor_state().quit_answered(); }));

  // Registered without wrap, because the answer comes only when the window task ends. With no
  // application it is refused at once and no task starts.
  r.set("designer_open", [](Call& c) {
    if (!c.app()) return c.reject(AppError::msg("no window system is running"));
    auto& rt = base::global_runtime();
    answer_when_done(c, designer_open(rt, app_designer_windows(*c.app())), [](Responder& out, Result<bool> r) {
      // Two kinds of failure meet here. A task that did not finish was already answered by
      // answer_when_done; this one is the step's own error, sent in the form the page expects of
      // command errors.
      if (!r) return out.fail(app_error_to_ipc_value(r.error()));
      out.succeed(*r ? "true" : "false");
    });
  });
  r.set("designer_close", [](Call& c) {
    // With no window system there is nothing to close, so this answers null where designer_open
    // refuses.
    if (!c.app()) return c.answer_null();
    auto& rt = base::global_runtime();
    answer_when_done(c, designer_close(rt, app_designer_windows(*c.app())),
                     [](Responder& out) { out.succeed("null"); });
  });

  r.set("scripture_search_open", wrap([](Call& c) -> Result<void> {
          if (!c.app()) return fail(AppError::msg("no window system is running"));
          return private_search_open(*c.app());
        }, {}));
  r.set("docs_open", wrap([](Call& c, optional<string> path) -> Result<void> {
          if (!c.app()) return fail(AppError::msg("no window system is running"));
          return docs_open(*c.app(), path);
        }, {"path"}));
}

}  // namespace vantora::commands
