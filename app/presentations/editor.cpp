/*
 * Keeps the editor's target, shown presentation and unsaved flag, and decides whether a close of
 * the operator window must wait. A held close asks the editor to prompt; the editor then reports
 * through quit_shown, quit_answered or quit, and the next close request is judged by what was
 * reported. Each optional sits behind its own lock, and a lock that can't be had never holds a
 * close back.
 */
#include "app/presentations/editor.h"

#include "app/presentations/store.h"

namespace vantora::presentations {

Result<bool> EditorState::open(EditorWindows& w, std::string_view id) {
  if (!is_presentation_id(id)) return fail(AppError::invalid_input("not a presentation id"));
  // Stored before the window is touched: a newly created editor gets no event, so target() is
  // where its id is found.
  if (auto g = target_.lock()) **g = std::string(id);
  if (w.editor_exists()) {
    w.bring_editor_to_front();
    w.emit_to_editor(EDITOR_TARGET_EVENT, std::string(id));
    return true;
  }
  TRY(w.create_editor());
  return false;
}

std::optional<std::string> EditorState::target() {
  auto g = target_.lock();
  if (!g) return std::nullopt;
  return **g;
}

void EditorState::set_showing(std::optional<std::string> id) {
  if (auto g = showing_.lock()) **g = std::move(id);
}

void EditorState::close(EditorWindows& w) {
  dirty_.exchange(false);
  set_showing(std::nullopt);
  if (w.editor_exists()) w.destroy_editor();
}

void EditorState::quit(EditorWindows& w) {
  dirty_.exchange(false);
  set_showing(std::nullopt);
  // Cleared before close_main, whose close request would otherwise meet a pending question; the
  // lock ends with this statement.
  if (auto g = quit_request_.lock()) (*g)->asked_at.reset();
  if (w.editor_exists()) w.destroy_editor();
  w.close_main();
}

void EditorState::quit_shown() {
  auto g = quit_request_.lock();
  // A report with no question pending is ignored.
  if (g && (*g)->asked_at) (*g)->shown = true;
}

void EditorState::quit_answered() {
  if (auto g = quit_request_.lock()) (*g)->asked_at.reset();
}

bool EditorState::is_open_in_editor(bool window_exists, std::string_view id) {
  if (!window_exists) return false;
  auto g = showing_.lock();
  return g && **g && ***g == id;
}

// The caller holds the quit_request_ lock that q lives under.
bool EditorState::ask(EditorWindows& w, QuitRequest& q) {
  q.asked_at = clock_->monotonic_ms();
  q.shown = false;
  w.bring_editor_to_front();
  w.emit_to_editor(EDITOR_QUIT_REQUESTED_EVENT, nullptr);
  return true;
}

bool EditorState::on_close_requested(EditorWindows& w) {
  const bool exists = w.editor_exists();
  auto g = quit_request_.lock();
  if (!g) return false;
  QuitRequest& q = **g;
  const bool dirty = dirty_.load();
  if (!q.asked_at) {
    if (exists && dirty) return ask(w, q);
    return false;
  }
  if (!exists || !dirty) {
    q.asked_at.reset();
    return false;
  }
  // A shown prompt has no deadline, but asking again resets shown and starts a new 3000 ms wait.
  if (q.shown) return ask(w, q);
  if (clock_->monotonic_ms() - *q.asked_at >= QUIT_PROMPT_WAIT_MS) {
    q.asked_at.reset();
    return false;
  }
  w.bring_editor_to_front();
  return true;
}

EditorState& editor_state() {
  static EditorState s;
  return s;
}

}  // namespace vantora::presentations
