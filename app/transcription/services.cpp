#include "app/transcription/services.h"

#include "app/transcription/cloud_session.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/shell/log.h"
#include "app/shell/system/keep_awake.h"
#include "app/state/app_state.h"
#include "app/transcription/engine.h"

namespace vantora::transcription {

void StopSignal::raise() {
  {
    std::lock_guard l(m_);
    raised_.store(true);
  }
  cv_.notify_all();
}

bool StopSignal::wait_ms(int64_t ms) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return raised_.load(); });
}

namespace {

class RealWaits final : public Waits {
 public:
  void wait_ms(int64_t ms, StopSignal* stop) override {
    if (stop) stop->wait_ms(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

// Refuses every credential: there is no cloud service in this build.
class UnbuiltCloud final : public CloudAccess {
 public:
  bool probe_backend(uint32_t) override { return false; }
  std::expected<SttCredential, CredentialFailure> fetch_stt_credential(bool, bool) override {
    return std::unexpected(CredentialFailure{CredentialFailureKind::Denied, std::string(CLOUD_NOT_BUILT)});
  }
};

class NoHistory final : public HistorySessions {
 public:
  void create_session(const std::optional<std::string>&) override {}
  void end_session() override {}
};

// A run whose speech session is not part of the build says so once, as a
// session reports a failure of its own: from the runtime, after the Start
// has finished its own events, and only while the run is still current.
base::Task<void> report_unbuilt(RunInputs run, std::function<void(const std::string&, const std::string&)> emit) {
  // The Start holds the engine lock until its own events are out.
  if (run.state) (void)run.state->sub_state<TranscriptionEngine>().lock_ignoring_poison();
  const bool cloud = run.mode.kind == StartMode::Kind::Cloud;
  const char* message = cloud ? CLOUD_NOT_BUILT : ON_DEVICE_NOT_BUILT;
  write_diag_log("sidecar", message, "error");
  if (run.session_generation && run.session_generation->load() == run.generation) {
    run.running->store(false);
    emit("transcription_status", "\"error\"");
    emit("stt_status", records::to_json(SttStatus{"stopped", cloud ? "cloud" : "local", message, std::nullopt}));
  }
  co_return;
}

using Emit = std::function<void(const std::string&, const std::string&)>;

CloudSessionInputs cloud_inputs(RunInputs& run, SttCredential credential, std::unique_ptr<AudioReceiver> audio) {
  CloudSessionInputs in;
  in.state = run.state;
  in.options = run.options;
  in.credential = std::move(credential);
  in.audio = std::move(audio);
  in.paused = run.paused;
  in.running = run.running;
  in.input_rate = run.sample_rate;
  in.fresh_credential = true;
  in.session_generation = run.session_generation;
  in.generation = run.generation;
  return in;
}

// One run, as long as it goes back and forth between the cloud and this
// computer. A cloud stint that hands over runs the on-device session on the
// audio it had not finished with; an on-device stint that falls behind
// hands back to the cloud with the credential it fetched.
void run_stints(RunInputs run, const LocalSessionRunner& local_runner, const Emit& emit) {
  // The Start holds the engine lock until its own events are out.
  (void)run.state->sub_state<TranscriptionEngine>().lock_ignoring_poison();
  std::unique_ptr<AudioReceiver> audio = std::move(run.audio);
  std::optional<SttCredential> credential = run.mode.credential;
  std::optional<CloudHandOver> buffered;
  std::optional<int64_t> audio_since;
  bool resumed = false;
  auto current = [&] { return run.session_generation && run.session_generation->load() == run.generation; };
  while (true) {
    if (run.mode.kind == StartMode::Kind::Cloud || credential) {
      CloudSessionInputs in = cloud_inputs(run, *credential, std::move(audio));
      in.fallback = run.mode.kind == StartMode::Kind::Cloud ? run.mode.local : std::nullopt;
      in.audio_since = audio_since;
      in.resumed = resumed;
      CloudSessionResult r = run_cloud_session(std::move(in));
      if (!r.hand_over) return;
      if (!local_runner || !run.mode.local) {
        report_local_failure(*run.state, run.running, run.generation, ON_DEVICE_NOT_BUILT);
        return;
      }
      uint64_t samples = 0;
      for (const auto& b : r.hand_over->audio) samples += b.size();
      write_diag_log("sidecar",
                     fmt::format("Handing over to this computer, with {} ms not yet finished with",
                                 samples * 1000 / std::max<uint32_t>(run.sample_rate, 1)),
                     "info");
      audio = std::move(r.audio);
      buffered = std::move(r.hand_over);
      credential.reset();
    }
    if (!local_runner) {
      report_local_failure(*run.state, run.running, run.generation, ON_DEVICE_NOT_BUILT);
      return;
    }
    LocalRunStart start;
    start.state = run.state;
    start.params = *run.mode.local;
    start.audio = std::move(audio);
    start.buffered = std::move(buffered);
    buffered.reset();
    start.paused = run.paused;
    start.running = run.running;
    start.sample_rate = run.sample_rate;
    start.generation = run.generation;
    LocalRunEnd end;
    try {
      end = local_runner(std::move(start));
    } catch (const std::exception& e) {
      write_diag_log("sidecar", fmt::format("Transcribing on this computer ended unexpectedly: {}", e.what()), "error");
      if (current()) {
        run.running->store(false);
        emit("transcription_status", "\"error\"");
        emit("stt_status", records::to_json(SttStatus{"stopped", "local", LOCAL_ENDED_UNEXPECTEDLY, std::nullopt}));
      }
      return;
    }
    switch (end.kind) {
      case LocalRunEnd::Kind::Done: return;
      case LocalRunEnd::Kind::Failed:
        // A live on-device start has no cloud to turn to; the operator hears why.
        report_local_failure(*run.state, run.running, run.generation, end.message);
        return;
      case LocalRunEnd::Kind::HandOver: break;
    }
    write_diag_log("sidecar", "Falling behind on this computer: transcribing online", "info");
    credential = std::move(end.credential);
    audio = std::move(end.audio);
    run.mode.kind = StartMode::Kind::OnDevice;  // the cloud stint of a device run hands back to no one
    const int64_t now = static_cast<int64_t>(ports(*run.state).clock->now_ms());
    audio_since = now - std::max<int64_t>(end.lag_ms, 0);
    resumed = true;
  }
}

class BuiltSessions final : public SpeechSessions {
 public:
  BuiltSessions(Emit emit, LocalSessionRunner local) : emit_(std::move(emit)), local_(std::move(local)) {}
  base::AbortHandle start_run(RunInputs run) override {
    const bool runnable = run.state && ((run.mode.kind == StartMode::Kind::Cloud && run.mode.credential) ||
                                        (run.mode.kind == StartMode::Kind::OnDevice && run.mode.local && local_));
    if (runnable) {
      auto shared = std::make_shared<RunInputs>(std::move(run));
      return base::global_runtime()
          .spawn_blocking([shared, emit = emit_, local = local_] { run_stints(std::move(*shared), local, emit); })
          .abort_handle();
    }
    return base::global_runtime().spawn(report_unbuilt(std::move(run), emit_)).abort_handle();
  }

 private:
  Emit emit_;
  LocalSessionRunner local_;
};

struct PortsSlot {
  std::mutex m;
  TranscriptionPorts set;
  std::shared_ptr<ProcessClock> clock;
  std::atomic<uint64_t> own_generation{0};
};

}  // namespace

std::shared_ptr<Waits> real_waits() {
  static auto w = std::make_shared<RealWaits>();
  return w;
}

std::string_view credential_failure_name(CredentialFailureKind kind) {
  switch (kind) {
    case CredentialFailureKind::Network: return "Network";
    case CredentialFailureKind::Denied: return "Denied";
    case CredentialFailureKind::ServerError: return "ServerError";
    case CredentialFailureKind::AccountBlocked: return "AccountBlocked";
  }
  return "Denied";
}

void set_transcription_ports(state::AppState& state, TranscriptionPorts p) {
  auto& slot = state.part<PortsSlot>();
  std::lock_guard l(slot.m);
  slot.clock = std::make_shared<ProcessClock>(p.clock ? p.clock : base::system_clock());
  slot.set = std::move(p);
}

void set_transcription_audio_host(state::AppState& state, std::shared_ptr<platform::AudioHost> host) {
  auto& slot = state.part<PortsSlot>();
  std::lock_guard l(slot.m);
  slot.set.audio_host = std::move(host);
}

Ports ports(state::AppState& state) {
  auto& slot = state.part<PortsSlot>();
  std::lock_guard l(slot.m);
  const TranscriptionPorts& s = slot.set;
  if (!slot.clock) slot.clock = std::make_shared<ProcessClock>(s.clock ? s.clock : base::system_clock());
  // The defaults are made once and kept, so every caller shares them.
  if (!slot.set.audio_host) slot.set.audio_host = platform::alsa_audio_host();
  Ports p;
  p.clock = slot.clock;
  p.audio_host = s.audio_host;
  p.waits = s.waits ? s.waits : real_waits();
  p.emit = s.emit ? s.emit : [](const std::string&, const std::string&) {};
  p.cloud = s.cloud ? s.cloud : std::make_shared<UnbuiltCloud>();
  p.local_runner = s.local_runner;
  p.present_local_model = s.present_local_model;
  p.sessions = s.sessions ? s.sessions : std::make_shared<BuiltSessions>(p.emit, p.local_runner);
  p.history = s.history ? s.history : std::make_shared<NoHistory>();
  p.mains_power = s.mains_power ? s.mains_power : [] { return platform::read_mains_power(); };
  p.keep_awake = s.keep_awake ? s.keep_awake
                              : [](bool on) { set_keep_awake(KeepAwakeReason::TranscriptionCapture, on); };
  p.prepare_live_session = s.prepare_live_session ? s.prepare_live_session : [] {};
  p.trace = s.trace ? s.trace : [](std::string_view text) { fmt::print(stderr, "{}\n", text); };
  p.session_generation = s.session_generation ? s.session_generation : &slot.own_generation;
  p.publish = s.publish ? s.publish : [](PublishedItem) {};
  if (!slot.set.ws_client) slot.set.ws_client = net::beast_ws_client();
  p.ws_client = slot.set.ws_client;
  p.provider_hosts = s.provider_hosts.value_or(ProviderHosts{});
  p.stream_idle = s.stream_idle ? s.stream_idle : [](net::WsConnection& c, int64_t ms) { c.wait_event(ms); };
  p.note_live_engine = s.note_live_engine ? s.note_live_engine : [](const std::string&) {};
  p.crash_note_stage = s.crash_note_stage ? s.crash_note_stage
                                          : [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  return p;
}

void emit_stt_status(const Ports& p, const SttStatus& status) { p.emit("stt_status", records::to_json(status)); }

void emit_transcription_status(const Ports& p, std::string_view word) {
  p.emit("transcription_status", records::to_json(std::string(word)));
}

void emit_mic_status(const Ports& p, bool present) { p.emit("mic_status", present ? "true" : "false"); }

void emit_audio_level(const Ports& p, float level) {
  // The shortest text that reads back to the same 32-bit value, with a
  // trailing ".0" on whole values.
  std::string text = std::isfinite(level) ? fmt::format("{}", level) : "0.0";
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  p.emit("audio_level", text);
}

SpeechFlags& speech_flags(state::AppState& state) { return state.part<SpeechFlags>(); }

void report_local_failure(state::AppState& state, const std::shared_ptr<std::atomic<bool>>& running,
                          uint64_t generation, const std::string& message) {
  write_diag_log("sidecar", message, "error");
  const Ports p = ports(state);
  if (p.session_generation->load() != generation) return;
  if (running) running->store(false);
  emit_transcription_status(p, "error");
  emit_stt_status(p, {"stopped", "local", message, std::nullopt});
}

}  // namespace vantora::transcription
