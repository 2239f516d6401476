#pragma once
// The audience display: what it shows (DisplayState behind the "display"
// lock of AppState), the one way a verse is put up (show_verse_on_display),
// the content operations of the operator's commands, and the display window
// placed on the projector's monitor by output mode.
//
// Every change is announced to all windows by events sent after the display
// lock is released; failures to send are ignored. A poisoned display lock
// fails an operation with "display lock poisoned" unless noted.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/broadcast/outputs/monitor_watch.h"
#include "app/display/frames.h"
#include "app/scripture/records.h"
#include "app/shell/error.h"

namespace vantora::framework {
class AppHandle;
}
namespace vantora::state {
class AppState;
}

namespace vantora::display {

inline constexpr const char* DISPLAY_LABEL = "display";
inline constexpr const char* OPERATOR_LABEL = broadcast_outputs::OPERATOR_WINDOW_LABEL;
inline constexpr const char* DISPLAY_TITLE = "Vantora — Display";
inline constexpr const char* ALREADY_OPEN =
    "a display window is already open; close it and wait before creating another";
inline constexpr uint64_t DATA_URL_LIMIT_BYTES = 33554432;  // 32 MiB, still read at exactly this size

struct DisplayState {
  static constexpr const char* LOCK_NAME = "display";

  std::string mode = "windowed";  // "fullscreen", "lower-third"
  std::optional<scripture::VerseResult> verse;
  std::optional<scripture::VerseResult> parked_verse;   // Go Live off, or the monitor was lost
  std::optional<scripture::VerseResult> covered_verse;  // what lyrics or a note covered
  std::optional<LyricFrame> lyric;
  std::optional<NoteFrame> note;
  Highlights highlights;
  Highlights secondary_highlights;
  std::optional<std::string> secondary_translation;
  std::optional<std::string> last_secondary_translation;
  std::string secondary_layout = "side-by-side";  // or "stacked"
  bool show_frame = true;
  // The audience sees black; what is shown stays for when it comes back.
  // Ends with the window.
  bool black = false;
  // The last mode change could not be saved: a new window takes `mode`, not
  // the saved one.
  bool mode_not_saved = false;

  bool nothing_shown() const { return !verse && !lyric && !note; }
};

// What the program plugs in at set-up; tests put their own in place. Each is
// optional: an empty one does nothing (keep_awake and start_watch default to
// the process keep-awake and the real monitor watch).
struct DisplayHooks {
  // Live detection hears that the operator put something up by hand.
  std::function<void()> note_manual_display;
  // Keep-awake for the projector (reason 2): on while a display window exists.
  std::function<void(bool on)> keep_awake;
  // Starts the display window's monitor watch at the monitor's position.
  std::function<void(framework::AppHandle&, state::AppState&, int x, int y)> start_watch;
  // The picture chosen in the file dialog, nothing when cancelled (default:
  // the system's dialog).
  std::function<std::optional<std::filesystem::path>(framework::AppHandle&)> pick_image;
  // The extra browser arguments every application window's web view gets.
  std::function<std::vector<std::string>()> browser_args;
  // What else runs that closing the program stops ("the virtual camera",
  // "the stream", ...), in the words the close question uses.
  std::function<std::vector<std::string>()> running_outputs;
};
void set_display_hooks(state::AppState& state, DisplayHooks hooks);
DisplayHooks display_hooks(state::AppState& state);

// Sets the mode when the text is "windowed", "fullscreen" or "lower-third"
// (set-up, with the saved "output_mode").
void set_output_mode(state::AppState& state, std::string_view mode);

// A copy of the state; nothing when the lock is poisoned.
std::optional<DisplayState> display_snapshot(state::AppState& state);

// ---- verses ---------------------------------------------------------------

// When show_verse_on_display puts the verse up, tested under the display
// lock at the moment of the change.
struct ShowCondition {
  enum class Kind : uint8_t { Always, IfShowingId, IfSameReference, IfDisplayEmpty };
  Kind kind = Kind::Always;
  std::string id;  // IfShowingId

  static ShowCondition always() { return {Kind::Always, {}}; }
  // A verse is on the display and its id is this one.
  static ShowCondition if_showing_id(std::string id) { return {Kind::IfShowingId, std::move(id)}; }
  // The verse on the display (or, when none, the parked one) has the same
  // book, chapter, verseStart and verseEnd.
  static ShowCondition if_same_reference() { return {Kind::IfSameReference, {}}; }
  // Nothing (verse, lyric, note) is on the display.
  static ShowCondition if_display_empty() { return {Kind::IfDisplayEmpty, {}}; }
};

// Puts a copy of the verse up: the imported translation's label, the
// secondary translation's text, the highlight rule; parked and covered
// verses, lyrics and notes go. Emits `lyrics_display` null, `note_display`
// null, `scripture_display` (the verse). Answers whether it was shown.
Result<bool> show_verse_on_display(framework::AppHandle& app, state::AppState& state,
                                   const scripture::VerseResult& verse, const ShowCondition& condition);
// Shows the verse on the display again (its secondary text rebuilt); gives up
// quietly after three attempts while the verse keeps changing.
Result<void> redisplay_current_verse(framework::AppHandle& app, state::AppState& state);
// When nothing is on the display, shows the covered verse again.
Result<void> restore_verse_on_display(framework::AppHandle& app, state::AppState& state);
// The verse on the display becomes the parked verse (an earlier parked one
// stays when none is shown); both highlight lists are emptied. A poisoned
// lock does nothing.
void park_display_verse(state::AppState& state);

// ---- content commands -----------------------------------------------------

Result<void> lyrics_display(framework::AppHandle& app, state::AppState& state, const LyricFrame& frame);
Result<void> lyrics_clear(framework::AppHandle& app, state::AppState& state, bool restore);
Result<void> note_display(framework::AppHandle& app, state::AppState& state, NoteFrame frame);
Result<void> note_clear(framework::AppHandle& app, state::AppState& state, bool restore);
Result<void> scripture_display(framework::AppHandle& app, state::AppState& state,
                               const scripture::VerseResult& verse);
Result<void> scripture_clear(framework::AppHandle& app, state::AppState& state);
Result<void> scripture_set_highlights(framework::AppHandle& app, state::AppState& state, Highlights ranges,
                                      bool secondary);
// "data:<type>;base64,<bytes>" of a local picture up to 32 MiB; nothing for
// any failure.
std::optional<std::string> read_file_data_url(const std::string& file_path);
// Where the refusal of an oversized file is announced (the general trace
// facility); by default standard error.
void set_trace_warning_sink(std::function<void(const std::string&)> sink);

// ---- secondary translation and the window's frame ---------------------------

Result<std::optional<std::string>> display_set_secondary_translation(framework::AppHandle& app,
                                                                     state::AppState& state,
                                                                     std::optional<std::string> translation);
// The second translation kept from the last run (set-up, with the saved
// "secondary_translation"); a blank or missing code leaves none.
void restore_secondary_translation(state::AppState& state, const std::optional<std::string>& code);
Result<void> display_set_secondary_layout(framework::AppHandle& app, state::AppState& state,
                                          const std::string& layout);
Result<std::optional<std::string>> display_toggle_secondary(framework::AppHandle& app, state::AppState& state,
                                                            bool enabled);
Result<void> display_toggle_frame(framework::AppHandle& app, state::AppState& state);
// Full screen goes onto the projector's monitor (when there is one) without
// frame and above other windows; leaving it gives the window its frame back
// and brings the operator window forward when the display lay over it.
void display_set_fullscreen(framework::AppHandle& app, state::AppState& state, bool on);
void display_toggle_fullscreen(framework::AppHandle& app, state::AppState& state);
// Black on or off; announced as `display_black` (the flag) when it changes.
Result<void> display_black(framework::AppHandle& app, state::AppState& state, bool on);

// The display window as the operator needs to know it: full screen or not,
// and whether it lies on the operator window's monitor (the operator cannot
// see the own window then). Sent as `display_window_state` on each change.
struct DisplayWindowState {
  bool fullscreen = false;
  bool covers_operator = false;
};
DisplayWindowState display_window_state(framework::AppHandle& app);

// ---- the window, mode, theme and state --------------------------------------

// Opens the "display" window placed by output mode; refuses a second one.
Result<void> open_display_window(framework::AppHandle& app, state::AppState& state);
bool display_window_open(framework::AppHandle& app);
// When the window "main" exists, shows it and gives it the focus.
using broadcast_outputs::focus_operator_window;

// The answer of display_get_state, as compact JSON text.
Result<std::string> display_get_state(framework::AppHandle& app, state::AppState& state);
// Stores the mode and saves "output_mode". An open display window stays as
// it is (the page draws the new mode); "fullscreen" also puts it full
// screen. A save that fails is logged and the change goes on: the answer is
// then the notice for the operator (nothing when saved).
Result<std::optional<std::string>> display_mode_change(framework::AppHandle& app, state::AppState& state,
                                                       const std::string& mode);
// Saves "display_theme" and announces it; a failed save as above.
Result<std::optional<std::string>> display_theme_update(framework::AppHandle& app, state::AppState& state,
                                                        const Json& theme);
inline constexpr const char* MODE_NOT_SAVED = "The display mode is in use, but it could not be saved: ";
inline constexpr const char* THEME_NOT_SAVED = "The display theme is in use, but it could not be saved: ";
Result<void> display_go_live(framework::AppHandle& app, state::AppState& state, bool live);
// Copies a picked picture into <data>/backgrounds as bg-<ms>.<ext>; answers
// the copy's full path.
Result<std::string> copy_background_image(state::AppState& state, const std::filesystem::path& picked,
                                          int64_t now_ms);

// The dialog "Select Background Image" (filter "Images": png, jpg, jpeg,
// webp, gif), then copy_background_image; nothing when cancelled.
Result<std::optional<std::string>> pick_background_image(framework::AppHandle& app, state::AppState& state);

// ---- closing the operator window while live ----------------------------------

// Asked when the operator window's close button is pressed: true holds the
// close back while the display is live or another output runs, and asks
// the page (`operator_close_requested` with {live, running}). A second press while the question is out
// closes: a page that cannot answer never keeps the program open.
bool hold_operator_close(framework::AppHandle& app, state::AppState& state);
// The page's answer: close ends live and closes the operator window (and
// with it the program); otherwise the question is dropped.
Result<void> operator_close(framework::AppHandle& app, state::AppState& state, bool close);

}  // namespace vantora::display
