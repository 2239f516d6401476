#include "app/transcription/stop.h"

#include "app/shell/log.h"
#include "app/state/app_state.h"
#include "app/transcription/engine.h"
#include "app/transcription/start.h"

namespace vantora::transcription {

std::string_view stop_reason_log(StopReason reason) {
  switch (reason) {
    case StopReason::Requested: return "Stop requested";
    case StopReason::Silence: return "Stopped after 5 minutes of silence";
    case StopReason::EndedOnItsOwn: return "The session ended on its own; closing it";
  }
  return "Stop requested";
}

namespace {

// A sign-out the server asked for while the service was live waits only as
// long as the run: once it is over the sign-out is applied, whatever the
// keep-awake switch says, so a revoked sign-in never outlives the service.
void apply_held_revocation(state::AppState& state, const Ports& p) {
  if (!p.sign_out_revoked_session || state.transcription_stopping.load()) return;
  if (!state.revocation_pending.exchange(false)) return;
  write_diag_log("auth", "applying the revocation held during the session", "warn");
  p.sign_out_revoked_session();
}

// What waited for the run to end: a held sign-out, then whatever the
// program hangs on the end of a run (a data-home switch held meanwhile).
void finish_run(state::AppState& state, const Ports& p) {
  apply_held_revocation(state, p);
  if (p.run_ended) p.run_ended();
}

}  // namespace

Result<bool> stop_transcription(state::AppState& state, const SharedVoiceActivity& expected, StopReason reason) {
  const Ports p = ports(state);
  uint64_t stop_generation = 0;
  bool new_start_on_its_way = false;
  {
    auto engine = TRY(lock_transcription_engine(state));
    if (expected && engine->voice_activity != expected) return false;
    if (reason == StopReason::EndedOnItsOwn && engine->pending_start != 0 && !engine->start_cancelled) {
      state.transcription_live_since_ms.store(0);
      new_start_on_its_way = true;
    } else {
      write_diag_log_borrowed("pipeline", stop_reason_log(reason), "info");
      stop_generation = stop_transcription_engine(state, *engine, reason != StopReason::EndedOnItsOwn);
      if (reason == StopReason::Silence) p.emit("transcription_auto_stopped", "null");
    }
  }
  if (new_start_on_its_way) {
    // The run is over all the same; the new one will end its watchdog. A
    // held data-home switch waits for the new run's end.
    apply_held_revocation(state, p);
    return false;
  }
  p.emit("transcription_silence", R"({"secondsLeft":null})");
  state.transcription_stopping.store(true);
  note_run_stopped(state, stop_generation);
  state.transcription_stopping.store(false);
  finish_run(state, p);
  return true;
}

}  // namespace vantora::transcription
