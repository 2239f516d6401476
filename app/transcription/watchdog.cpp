#include "app/transcription/watchdog.h"

#include <chrono>

#include "app/shell/log.h"
#include "app/state/app_state.h"
#include "app/transcription/engine.h"
#include "app/transcription/stop.h"

namespace vantora::transcription {

namespace {

enum class Action { None, Start, Cancel, Stop };

uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

// Step 8 of the look, with the meter's lock held.
Action decide(VoiceActivity& v, uint64_t now) {
  const bool notice = v.silence_notice_ms.has_value();
  if (v.window_blocks > 0) {
    if (since(now, v.window_start_ms) >= VOICE_WINDOW_MS) {
      // The capture has not closed this window (no block since): close it
      // as the capture would.
      if (window_counts_as_voice(v.window_blocks, v.window_voiced))
        v.last_voice_ms = std::min(now, v.window_start_ms + VOICE_WINDOW_MS);
      v.window_start_ms = now;
      v.window_blocks = 0;
      v.window_voiced = 0;
    } else if (!(notice && v.last_voice_ms > *v.silence_notice_ms) &&
               window_counts_as_voice(v.window_blocks, v.window_voiced)) {
      return Action::None;  // the open window already counts as voice
    }
  }
  if (notice) {
    if (v.last_voice_ms > *v.silence_notice_ms) {
      v.silence_notice_ms.reset();
      return Action::Cancel;
    }
    return since(now, *v.silence_notice_ms) >= SILENCE_STOP_AFTER_NOTICE_MS ? Action::Stop : Action::None;
  }
  if (since(now, v.last_voice_ms) >= SILENCE_NOTICE_AFTER_MS) {
    v.silence_notice_ms = now;
    return Action::Start;
  }
  return Action::None;
}

}  // namespace

WatchTurn silence_watchdog_turn(state::AppState& state, const SharedVoiceActivity& voice, uint64_t watch_generation) {
  if (state.silence_watch_generation.load() != watch_generation) return WatchTurn::End;
  bool same_run = false, running = false;
  {
    auto engine = lock_transcription_engine(state);
    if (!engine) return WatchTurn::End;
    same_run = (*engine)->voice_activity && (*engine)->voice_activity == voice;
    running = (*engine)->running->load();
  }
  if (!same_run) return WatchTurn::End;
  if (!running) {
    auto stopped = stop_transcription(state, voice, StopReason::EndedOnItsOwn);
    return stopped && !*stopped ? WatchTurn::GoOn : WatchTurn::End;
  }
  const Ports p = ports(state);
  Action action;
  {
    auto v = voice->lock();
    if (!v) return WatchTurn::End;
    action = decide(**v, p.clock->now_ms());
  }
  switch (action) {
    case Action::Start:
      write_diag_log("pipeline", "Quiet for 5 minutes: transcription stops in 60 s unless cancelled", "info");
      p.emit("transcription_silence", R"({"secondsLeft":60})");
      return WatchTurn::GoOn;
    case Action::Cancel: p.emit("transcription_silence", R"({"secondsLeft":null})"); return WatchTurn::GoOn;
    case Action::Stop: (void)stop_transcription(state, voice, StopReason::Silence); return WatchTurn::End;
    case Action::None: return WatchTurn::GoOn;
  }
  return WatchTurn::GoOn;
}

namespace {

// The life token is taken by the caller, while the state surely exists: the
// loop may first run on a worker after a short-lived state is gone.
base::Task<void> watchdog_loop(state::AppState& state, SharedVoiceActivity voice, uint64_t watch_generation,
                               std::shared_ptr<StateLife> life) {
  base::Runtime& rt = base::global_runtime();
  for (;;) {
    co_await rt.sleep_for(std::chrono::seconds(1));
    std::lock_guard l(life->m);
    if (!life->alive || silence_watchdog_turn(state, voice, watch_generation) == WatchTurn::End) co_return;
  }
}

}  // namespace

base::Task<void> silence_watchdog(state::AppState& state, SharedVoiceActivity voice, uint64_t watch_generation) {
  return watchdog_loop(state, std::move(voice), watch_generation, state_life(state));
}

Result<void> transcription_keep_listening(state::AppState& state) {
  const Ports p = ports(state);
  {
    auto engine = TRY(lock_transcription_engine(state));
    if (engine->voice_activity) {
      if (auto v = engine->voice_activity->lock()) {
        (*v)->last_voice_ms = p.clock->now_ms();
        (*v)->silence_notice_ms.reset();
      }
    }
  }
  write_diag_log("pipeline", "Kept listening after the silence countdown", "info");
  p.emit("transcription_silence", R"({"secondsLeft":null})");
  return {};
}

}  // namespace vantora::transcription
