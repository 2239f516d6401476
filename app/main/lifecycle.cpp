#include "app/main/lifecycle.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "app/base/panic.h"
#include "app/base/runtime.h"
#include "app/broadcast/container.h"
#include "app/broadcast/encoded.h"
#include "app/broadcast/rtmp/intake.h"
#include "app/capture/camera.h"
#include "app/capture/screen.h"
#include "app/capture/web_page/web_page.h"
#include "app/data_home/securing.h"
#include "app/capture/room_sound/player.h"
#include "app/display/display.h"
#include "app/logs/day_logs.h"
#include "app/recordings/current.h"
#include "app/history/access.h"
#include "app/state/app_state.h"
#include "app/main/placement.h"
#include "app/main/entry.h"
#include "app/main/setup.h"
#include "app/ndi/outputs.h"
#include "app/ndi/receiver.h"
#include "app/phone/adb.h"
#include "app/phone/child_process.h"
#include "app/media/media_convert.h"
#include "app/media/media_http.h"
#include "app/media/media_sound.h"
#include "app/phone/pairing.h"
#include "app/shell/log.h"
#include "app/shell/system/keep_awake.h"
#include "app/scripture/live/feed.h"
#include "app/transcription/local/crash_guard.h"
#include "app/transcription/stop.h"
#include "app/vcam/control.h"
#include "app/vcam/setup.h"

namespace vantora::app_main {

namespace {

constexpr const char* MAIN_LABEL = "main";

std::mutex& check_mutex() {
  static std::mutex m;
  return m;
}
QuitCheck& quit_check() {
  static QuitCheck c;
  return c;
}

bool window_exists(framework::AppHandle& app, const std::string& label) {
  return app.window_info(label).has_value();
}

// Polls `done` every 10 ms until it holds or `limit` has passed.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

void stop_listening_at_exit(state::AppState& state, std::chrono::milliseconds limit) {
  if (state.transcription_live_since_ms.load() == 0) return;
  write_diag_log("app", "still listening at exit: stopping the run first", "info");
  (void)transcription::stop_transcription(state, nullptr, transcription::StopReason::Requested);
  // The on-device loop ends its utterance and publishes the rest of it;
  // live detection then writes it into the session the Stop ended.
  const auto started = std::chrono::steady_clock::now();
  const bool engine_done = wait_until([] { return transcription_local::ENGINE_USERS.load() == 0; }, limit);
  const auto left = std::max(std::chrono::milliseconds(0),
                             limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started));
  const bool written = wait_until([&] { return scripture::pipeline_caught_up(state); }, left);
  if (!engine_done || !written)
    write_diag_log("app", "the last words of the run were not all written before the exit", "warn");
}

void set_presentation_editor_quit_check(QuitCheck check) {
  std::lock_guard l(check_mutex());
  quit_check() = std::move(check);
}

bool on_presentation_editor_close_requested(framework::AppHandle& app) {
  QuitCheck check;
  {
    std::lock_guard l(check_mutex());
    check = quit_check();
  }
  return check && check(app);
}

void on_main_window_event(framework::AppHandle& app, const framework::WindowEvent& e) {
  using K = framework::WindowEventKind;
  if (e.label != MAIN_LABEL) return;
  const bool found = window_exists(app, MAIN_LABEL);
  if (found && (e.kind == K::Resized || e.kind == K::Moved)) remember_window_placement(app, MAIN_LABEL);
  if (found && (e.kind == K::CloseRequested || (e.kind == K::Focused && !e.focused))) {
    save_window_placement(app, MAIN_LABEL);
  }
  if (e.kind == K::CloseRequested && on_presentation_editor_close_requested(app)) e.prevent_close();
  // While the display is live the page asks the operator first.
  if (e.kind == K::CloseRequested && !(e.prevented_ && *e.prevented_)) {
    if (auto* state = app.state<state::AppState>(); state && display::hold_operator_close(app, *state)) e.prevent_close();
  }
  if (e.kind == K::Destroyed) {
    for (const std::string& label : app.window_labels()) {
      if (label == MAIN_LABEL) continue;
      write_diag_log("app", "operator window closing \u2014 closing '" + label + "'", "info");
      framework::WindowOp destroy;
      destroy.kind = framework::WindowOp::Destroy;
      (void)app.window_op(label, destroy);
    }
  }
}

std::vector<ExitStop> program_exit_stops(bool ends_process, state::AppState* state) {
  std::vector<ExitStop> stops = {
      // Work that is only ahead of its first user (the warm-up's check of
      // bible.db) is told first, so it has ended by the time it is joined.
      {"stop_start_up_work", [state] {
         stop_start_up_passes();
         if (state) state::stop_bible_db_check(*state);
       }},
      // First, while the history and the engine are still there: quitting
      // in mid-sentence keeps the sentence (an engine behind the speaker on a
      // busy machine takes seconds to end its utterance).
      {"stop_listening", [state] { if (state) stop_listening_at_exit(*state, std::chrono::seconds(10)); }},
      {"cancel_all_conversions", [] { media::cancel_all_conversions(); }},
      {"stop_media_sounds", [] { media::media_sounds().stop_all(); }},
      {"release_keep_awake", [] { release_keep_awake(); }},
      // Live streams end with an unpublish, before the runtime stops their tasks.
      {"stop_streams", [] { broadcast_rtmp::stop_all_streams(broadcast_rtmp::stream_registry(), std::chrono::seconds(2)); }},
      // Open recordings are written out and closed, so the bytes still in
      // their buffers (and an MP4 recording's last group of pictures) reach
      // the files.
      {"finish_container_recordings", [] { (void)broadcast::finish_all_container_recordings(); }},
      {"finish_fmp4_recordings", [] { (void)broadcast::finish_all_fmp4_recordings(); }},
      {"clear_current_recording", [] { recordings::clear_current_recording(); }},
      {"note_model_in_use_at_exit", [] { (void)transcription_local::note_model_in_use_at_exit(); }},
      {"ndi_output_stop_all", [] { ndi::ndi_output_stop_all(); }},
      {"stop_ndi_receivers", [] { ndi::stop_ndi_receivers(); }},
      {"vcam_stop", [] { vcam::vcam_stop(); }},
      // Camera threads hold their devices; they end and are waited for.
      {"stop_camera_captures", [] { capture::stop_camera_captures(); }},
      {"stop_screen_captures", [] { capture::stop_screen_captures(); }},
      // Web page captures and the zoom keys' thread end and are waited for.
      {"stop_web_pages", [] { web_page::stop_web_pages(); }},
      {"stop_room_sound", [] { room_sound::stop_room_sound(); }},
      // A helper still running (a hung adb) ends with the program.
      {"end_phone_helpers", [] { phone::end_child_processes(); }},
      {"adb_kill_server", [] { phone::adb_kill_server(); }},
      // The pairing server's accept thread is joined before the process ends.
      {"phone_pairing_stop", [] { phone::phone_pairing_stop(); }},
      // So is the local media server's, and its addresses end with it.
      {"stop_media_http", [] { media::stop_media_http(); }},
      // A pass that moves the data folder into the locked home is let
      // finish: cut off by the process's end it would leave the move half
      // done.
      {"finish_data_securing", [] { data_home::finish_data_securing(); }},
      // The day-log writers' queues are closed and their writers waited for
      // (about a second at most) so the stop lines above reach the files.
      {"close_day_logs", [] { logs::close_day_logs(); }},
      // A locked home's connection closes while its cipher is still there:
      // left to the process's teardown it can meet a cipher already gone.
      {"close_home_databases", [] { history::history_slot().forget(); }},
      // The warm-up and the start-up passes are short; one still running at
      // exit would otherwise meet the process's teardown.
      {"finish_start_up_passes", [] { finish_start_up_passes(); }},
      // The camera check may still be waiting out its 10 s.
      {"finish_virtual_camera_check", [] { vcam::stop_virtual_camera_check_thread(); }},
  };
  // Tasks end before the process does, so none runs into torn-down state.
  if (ends_process) stops.push_back({"runtime_shutdown", [] { base::global_runtime().shutdown(); }});
  return stops;
}

void handle_run_event(framework::AppHandle& app, const framework::RunEvent& event,
                      const std::vector<ExitStop>& stops) {
  if (event.kind == framework::RunEventKind::ExitRequested) {
    if (window_exists(app, MAIN_LABEL)) save_window_placement(app, MAIN_LABEL);
    // A restart with unsaved editor changes would lose them just as an exit
    // would, so it is held back the same way.
    if (on_presentation_editor_close_requested(app)) event.prevent_exit();
    return;
  }
  if (event.kind != framework::RunEventKind::Exit) return;
  write_diag_log("app", "exit with code " + std::to_string(event.code.value_or(0)), "info");
  startup_step("exit event");
  for (const ExitStop& stop : stops) {
    // One stop's failure never keeps the later ones from running.
    base::catch_panic([&] { stop.run(); });
    startup_step(("exit stop done: " + stop.name).c_str());
  }
}

}  // namespace vantora::app_main
