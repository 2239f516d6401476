#include "app/transcription/engine.h"

#include "app/state/app_state.h"
#include "app/transcription/capture.h"
#include "app/transcription/devices.h"
#include "app/transcription/standby.h"

namespace vantora::transcription {

TranscriptionEngine::~TranscriptionEngine() {
  if (running) running->store(false);
  if (capture_stop) capture_stop->raise();
  if (capture_thread && capture_thread->joinable()) capture_thread->join();
}

std::string_view start_outcome_name(StartOutcome o) {
  switch (o) {
    case StartOutcome::Started: return "Started";
    case StartOutcome::NoInputDevice: return "NoInputDevice";
    case StartOutcome::Cancelled: return "Cancelled";
    case StartOutcome::Superseded: return "Superseded";
    case StartOutcome::AlreadyRunning: return "AlreadyRunning";
  }
  return "Cancelled";
}

Result<EngineGuard> lock_transcription_engine(state::AppState& state) {
  auto guard = state.sub_state<TranscriptionEngine>().lock();
  if (!guard) return fail(AppError::msg(guard.error().message));
  return std::move(*guard);
}

std::atomic<uint64_t>& session_generation(state::AppState& state) { return *ports(state).session_generation; }

std::optional<uint32_t> open_input_device(const Ports& p, std::optional<int64_t> device_index) {
  auto device = input_device_by_index(*p.audio_host, device_index);
  if (!device) return std::nullopt;
  auto config = device->default_input_config();
  if (!config) return std::nullopt;
  return config->sample_rate;
}

void set_capture_gain(TranscriptionEngine& engine, double volume_percent) {
  engine.gain->set(gain_for_volume(volume_percent));
}

void report_engine_error(const Ports& p) {
  emit_transcription_status(p, "error");
  emit_stt_status(p, {"stopped", "cloud", NO_INPUT_DEVICE, std::nullopt});
}

namespace {

// Releases a handle without waiting for its run: the old capture ends on its
// own stop, which is raised here, so it never captures beside a new run.
void let_go_of_capture(TranscriptionEngine& engine) {
  if (engine.capture_stop) engine.capture_stop->raise();
  engine.capture_stop.reset();
  if (engine.capture_thread) engine.capture_thread->detach();
  engine.capture_thread.reset();
}

StartOutcome start_run(state::AppState& state, TranscriptionEngine& engine, uint64_t token, StartMode mode,
                       const TranscriptionOptions& options) {
  // 1. The token.
  if (engine.pending_start == token) {
    const bool was_cancelled = engine.start_cancelled;
    engine.pending_start = 0;
    engine.start_cancelled = false;
    if (engine.running->load()) return StartOutcome::AlreadyRunning;
    if (was_cancelled) return StartOutcome::Cancelled;
  } else {
    return engine.pending_start == 0 && !engine.running->load() ? StartOutcome::Cancelled : StartOutcome::Superseded;
  }
  const Ports p = ports(state);
  const bool cloud = mode.kind == StartMode::Kind::Cloud;

  // 2.-3. Live, with a new session value.
  engine.running->store(true);
  engine.paused->store(false);
  state.related_paused_by_run.store(false);
  const uint64_t generation = p.session_generation->fetch_add(1) + 1;
  if (!cloud) speech_flags(state).catching_up.store(false);
  engine.status = "starting";
  emit_transcription_status(p, "starting");

  // 4.-5. The channel and the device.
  AudioPipe pipe = make_audio_pipe();
  auto rate = open_input_device(p, engine.device_index);
  if (!rate) {
    report_engine_error(p);
    engine.running->store(false);
    return StartOutcome::NoInputDevice;
  }

  // 6. The run's voice meter.
  engine.voice_activity = make_voice_activity(p.clock->now_ms());

  // 7. The capture thread, with a stop of its own, on the microphone kept
  // open between runs when there is one: it has heard since the Start was
  // pressed.
  let_go_of_capture(engine);
  engine.capture_stop = std::make_shared<StopSignal>();
  CaptureInputs capture{p,          engine.device_index, *rate, engine.gain, pipe.sender, engine.running,
                        engine.capture_stop, engine.voice_activity, nullptr};
  if (auto device = input_device_by_index(*p.audio_host, engine.device_index); device && device->shared()) {
    auto taken = standby_take(state, device->id(), [&](unsigned channels, uint32_t device_rate) {
      return std::make_shared<CaptureCallback>(channels, device_rate, *rate, engine.gain, engine.voice_activity,
                                               pipe.sender, p.clock);
    });
    if (taken) capture.adopted = std::make_shared<AdoptedStream>(std::move(*taken));
  }
  pipe.sender.reset();
  auto thread = base::spawn_named_thread("", [capture = std::move(capture)]() mutable {
    capture_thread_main(std::move(capture));
  });
  if (!thread) {
    // Nothing runs; the operator hears why, and the next Start may try again.
    p.trace("[transcription] capture error: " + thread.error().message);
    engine.running->store(false);
    engine.voice_activity.reset();
    engine.capture_stop.reset();
    emit_transcription_status(p, "error");
    emit_stt_status(p, {"stopped", cloud ? "cloud" : "local", CAPTURE_NOT_STARTED, std::nullopt});
    return StartOutcome::NoInputDevice;
  }
  engine.capture_thread = std::move(*thread);

  // 8.-9. The run task.
  engine.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  speech_flags(state).on_device_struggled.store(false);
  speech_flags(state).catching_up.store(false);
  RunInputs run;
  run.state = &state;
  run.session_generation = p.session_generation;
  run.generation = generation;
  run.mode = std::move(mode);
  run.options = options;
  run.audio = std::move(pipe.receiver);
  run.paused = engine.paused;
  run.running = engine.running;
  run.cancel = engine.cancel_flag;
  run.sample_rate = *rate;
  engine.run_task = p.sessions->start_run(std::move(run));
  engine.run_generation = generation;

  // 10.
  if (cloud) {
    engine.status = "starting";
    emit_stt_status(p, {"starting", "cloud", CONNECTING, std::nullopt});
  }
  return StartOutcome::Started;
}

}  // namespace

StartOutcome start_local_transcription(state::AppState& state, TranscriptionEngine& engine, const LocalParams& params,
                                       uint64_t token, const TranscriptionOptions& options) {
  return start_run(state, engine, token, StartMode::on_device(params), options);
}

StartOutcome start_cloud_transcription(state::AppState& state, TranscriptionEngine& engine,
                                       const SttCredential& credential, const TranscriptionOptions& options,
                                       uint64_t token, const std::optional<LocalParams>& fallback) {
  return start_run(state, engine, token, StartMode::cloud(credential, fallback), options);
}

uint64_t stop_transcription_engine(state::AppState& state, TranscriptionEngine& engine, bool emit_stopped) {
  const Ports p = ports(state);
  if (engine.pending_start != 0) engine.start_cancelled = true;
  engine.running->store(false);
  if (engine.cancel_flag) engine.cancel_flag->store(true);
  engine.cancel_flag.reset();
  engine.voice_activity.reset();
  if (engine.run_task) engine.run_task->abort();
  engine.run_task.reset();
  const uint64_t after = p.session_generation->fetch_add(1) + 1;
  let_go_of_capture(engine);
  engine.run_generation = 0;
  engine.status = "stopped";
  if (emit_stopped) emit_transcription_status(p, "stopped");
  return after;
}

}  // namespace vantora::transcription
