#pragma once
// Wiring between two feature modules, installed by the set-up hook: neither
// module includes the other, so the assembly joins them here.
#include "app/related/thread.h"
#include "framework/app.h"

namespace vantora::state {
class AppState;
}

namespace vantora::app_main {

// Connects live scripture detection to the running application: its events
// go to every window, it reads and shows the verse through the display, the
// display's manual actions reach it and imported Bibles rebuild its spoken
// translation matchers, what it hears, shows and is told to dismiss is
// recorded in the transcript history, and transcript items, shown verses,
// session starts and translation changes reach the related-verses engine.
// Called once the handle exists.
void install_live_detection(framework::AppHandle app, state::AppState& state);

// Sends a related-verses list to every window as `related_verses_update`.
related::RelatedEmit related_emitter(framework::AppHandle app);

// The web overlay reads the display through this source from now on: every
// /state request takes a fresh copy of DisplayState (nothing when the
// display lock is poisoned).
void connect_overlay_display_source(state::AppState& state);

// Connects transcription to the running program: its events go to every
// window, an accepted Start readies live detection for the new session and
// opens a transcript history session (a Stop ends it), and the session
// counter is the one live detection checks its items against.
void install_transcription(framework::AppHandle app, state::AppState& state);

// Joins the presentation editor to the shell: its quit guard holds a close of
// the operator window and an exit while it has unsaved changes, and the
// windows of presentations, notes and help get the program's web-view
// switches.
void install_presentation_windows();

// Joins streaming and the unified recording: every piece stream_send passes
// on is fed to the recording when one runs, and a recording started while the
// stream runs begins with the stream's configuration records.
void install_stream_recording();

// The close question names what else runs: the virtual camera, the web
// overlay, the web remote, the stream and a recording.
void install_close_question_outputs(state::AppState& state);

// A reference selected in the in-app browser is looked up in the current
// translation and shown on the display.
void install_browser_selection(state::AppState& state);

}  // namespace vantora::app_main
