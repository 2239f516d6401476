#pragma once
// The presentation editor window's process-wide state: which presentation it
// was opened for, which one it reports showing, whether it holds unsaved
// changes, and the quit request that holds back closing the operator window
// until the editor has had its say.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/mutex.h"
#include "app/records/json.h"
#include "app/shell/error.h"

namespace vantora::presentations {

inline constexpr const char* EDITOR_LABEL = "presentation-editor";
inline constexpr const char* MAIN_LABEL = "main";
inline constexpr const char* EDITOR_TARGET_EVENT = "presentation_editor_target";
inline constexpr const char* EDITOR_QUIT_REQUESTED_EVENT = "presentation_editor_quit_requested";
// An editor that has not shown its prompt this long after being asked no
// longer holds the program back.
inline constexpr int64_t QUIT_PROMPT_WAIT_MS = 3000;

// What the editor's logic needs of the window system.
class EditorWindows {
 public:
  virtual ~EditorWindows() = default;
  virtual bool editor_exists() = 0;
  // Unminimize, show, focus; failures ignored.
  virtual void bring_editor_to_front() = 0;
  virtual void emit_to_editor(const std::string& event, const records::Json& payload) = 0;
  virtual Result<void> create_editor() = 0;
  virtual void destroy_editor() = 0;
  // An ordinary close request of the operator window.
  virtual void close_main() = 0;
};

class EditorState {
 public:
  explicit EditorState(std::shared_ptr<base::Clock> clock = base::system_clock()) : clock_(std::move(clock)) {}

  // True when the window already existed (brought forward and retargeted),
  // false when it was created.
  Result<bool> open(EditorWindows& w, std::string_view id);
  std::optional<std::string> target();
  void set_showing(std::optional<std::string> id);
  void set_dirty(bool dirty) { dirty_.exchange(dirty); }
  void close(EditorWindows& w);
  void quit(EditorWindows& w);
  void quit_shown();
  void quit_answered();

  // The window exists and reports showing exactly this id.
  bool is_open_in_editor(bool window_exists, std::string_view id);
  // The window exists and reports unsaved changes (restart and update refuse).
  bool holds_unsaved(bool window_exists) const { return window_exists && dirty_.load(); }
  // The shell's guard for a close of "main" or an exit request: true holds it.
  bool on_close_requested(EditorWindows& w);

 private:
  struct QuitRequest {
    std::optional<int64_t> asked_at;  // monotonic ms
    bool shown = false;
  };
  bool ask(EditorWindows& w, QuitRequest& q);

  std::shared_ptr<base::Clock> clock_;
  base::Mutex<std::optional<std::string>> target_{"presentation editor target"};
  base::Mutex<std::optional<std::string>> showing_{"presentation editor showing"};
  base::Mutex<QuitRequest> quit_request_{"presentation editor quit request"};
  std::atomic<bool> dirty_{false};
};

// The one the program uses.
EditorState& editor_state();

}  // namespace vantora::presentations
