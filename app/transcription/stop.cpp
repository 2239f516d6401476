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

Result<bool> stop_transcription(state::AppState& state, const SharedVoiceActivity& expected, StopReason reason) {
  const Ports p = ports(state);
  uint64_t stop_generation = 0;
  {
    auto engine = TRY(lock_transcription_engine(state));
    if (expected && engine->voice_activity != expected) return false;
    if (reason == StopReason::EndedOnItsOwn && engine->pending_start != 0 && !engine->start_cancelled) {
      state.transcription_live_since_ms.store(0);
      return false;
    }
    write_diag_log_borrowed("pipeline", stop_reason_log(reason), "info");
    stop_generation = stop_transcription_engine(state, *engine, reason != StopReason::EndedOnItsOwn);
    if (reason == StopReason::Silence) p.emit("transcription_auto_stopped", "null");
  }
  p.emit("transcription_silence", R"({"secondsLeft":null})");
  state.transcription_stopping.store(true);
  note_run_stopped(state, stop_generation);
  state.transcription_stopping.store(false);
  return true;
}

}  // namespace vantora::transcription
