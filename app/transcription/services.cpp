/*
 * Holds the outside connections of transcription in one locked slot per AppState and hands them
 * out as ready-to-use copies. The setters replace all or some of what is stored; ports() then
 * fills the gaps with defaults under the same lock and returns a Ports that callers use without
 * holding it. A copy taken before a setter ran keeps the old connections. The small classes at the
 * top are such defaults, and the emit helpers turn values into JSON text for a copy's event
 * callback.
 */
#include "app/transcription/services.h"

#include "app/transcription/run_task.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/shell/log.h"
#include "app/shell/system/keep_awake.h"
#include "app/state/app_state.h"
#include "app/transcription/engine.h"
#include "app/transcription/watchdog.h"

namespace vantora::transcription {

void StopSignal::raise() {
  {
    // The flag changes under the mutex so that a waiter which has just found it false cannot miss
    // the notify and sleep its full time.
    std::lock_guard l(m_);
    raised_.store(true);
  }
  cv_.notify_all();
}

bool StopSignal::wait_ms(int64_t ms) {
  std::unique_lock l(m_);
  // The flag is tested before sleeping and after each wake-up, so a signal already raised returns
  // true at once and a spurious wake-up does not end the wait. Nothing lowers the flag again: one
  // signal serves one run.
  return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return raised_.load(); });
}

namespace {

class RealWaits final : public Waits {
 public:
  void wait_ms(int64_t ms, StopSignal* stop) override {
    // The result is dropped, so a caller must ask the signal itself why the wait ended. Without a
    // signal the sleep cannot be cut short.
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
  void create_session(const std::optional<std::string>&, uint64_t) override {}
  void end_session() override {}
};

// Every run goes to the run task on the blocking pool: the cloud session,
// the on-device engine (which says so when it is not part of the build),
// and the hand-over between them.
class BuiltSessions final : public SpeechSessions {
 public:
  base::AbortHandle start_run(RunInputs run) override {
    // RunInputs owns its audio through a unique_ptr and cannot be copied; behind a shared_ptr the
    // lambda stays copyable. The inputs are moved out when it runs, so it may run only once.
    auto shared = std::make_shared<RunInputs>(std::move(run));
    return base::global_runtime()
        .spawn_blocking([shared] { hand_over_transcription(std::move(*shared)); })
        .abort_handle();
  }
};

// The mutex guards the set and the clock. The counter is atomic because callers reach it through a
// plain pointer, outside the lock.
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

std::string_view speed_verdict_word(SpeedProbe::Verdict v) {
  switch (v) {
    case SpeedProbe::Verdict::Usual: return "usual";
    case SpeedProbe::Verdict::Larger: return "larger";
    case SpeedProbe::Verdict::TooSlow: return "tooslow";
  }
  return "tooslow";
}

// The usual step wins whenever it is fast enough, whatever the larger one measured. For example
// 3.5 gives Usual, 3.0 with 2.4 gives Larger, and 3.0 with no larger figure gives TooSlow.
SpeedProbe::Verdict speed_verdict(double usual_x, std::optional<double> larger_x) {
  if (usual_x >= 3.5) return SpeedProbe::Verdict::Usual;
  if (larger_x && *larger_x >= 2.4) return SpeedProbe::Verdict::Larger;
  return SpeedProbe::Verdict::TooSlow;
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
  // The clock is read before the next line moves p away; afterwards p.clock would be null and the
  // system clock would be taken instead.
  slot.clock = std::make_shared<ProcessClock>(p.clock ? p.clock : base::system_clock());
  slot.set = std::move(p);
}

void set_transcription_audio_host(state::AppState& state, std::shared_ptr<platform::AudioHost> host) {
  auto& slot = state.part<PortsSlot>();
  std::lock_guard l(slot.m);
  slot.set.audio_host = std::move(host);
}

void set_cloud_speech_endpoints(state::AppState& state, ProviderHosts hosts, std::shared_ptr<net::WsClient> client) {
  auto& slot = state.part<PortsSlot>();
  std::lock_guard l(slot.m);
  slot.set.provider_hosts = std::move(hosts);
  slot.set.ws_client = std::move(client);
}

Ports ports(state::AppState& state) {
  auto& slot = state.part<PortsSlot>();
  std::lock_guard l(slot.m);
  const TranscriptionPorts& s = slot.set;
  // Kept in the slot so that all callers count milliseconds from the same instant; a new
  // ProcessClock on each call would start again at 0.
  if (!slot.clock) slot.clock = std::make_shared<ProcessClock>(s.clock ? s.clock : base::system_clock());
  // The defaults are made once and kept, so every caller shares them.
  if (!slot.set.audio_host) slot.set.audio_host = platform::system_audio_input_host();
  Ports p;
  p.clock = slot.clock;
  // s refers to the slot's own set, so a default host stored just above is seen here.
  p.audio_host = s.audio_host;
  p.waits = s.waits ? s.waits : real_waits();
  p.emit = s.emit ? s.emit : [](const std::string&, const std::string&) {};
  p.cloud = s.cloud ? s.cloud : std::make_shared<UnbuiltCloud>();
  p.sessions = s.sessions ? s.sessions : std::make_shared<BuiltSessions>();
  p.history = s.history ? s.history : std::make_shared<NoHistory>();
  p.mains_power = s.mains_power ? s.mains_power : [] { return platform::read_mains_power(); };
  p.keep_awake = s.keep_awake ? s.keep_awake
                              : [](bool on) { set_keep_awake(KeepAwakeReason::TranscriptionCapture, on); };
  p.prepare_live_session = s.prepare_live_session ? s.prepare_live_session : [] {};
  p.trace = s.trace ? s.trace : [](std::string_view text) { fmt::print(stderr, "{}\n", text); };
  // Points into the slot, so all copies share one counter, and the AppState must outlive them.
  p.session_generation = s.session_generation ? s.session_generation : &slot.own_generation;
  p.publish = s.publish ? s.publish : [](PublishedItem) {};
  if (!slot.set.ws_client) slot.set.ws_client = net::beast_ws_client();
  p.ws_client = slot.set.ws_client;
  p.provider_hosts = s.provider_hosts.value_or(ProviderHosts{});
  p.stream_idle = s.stream_idle ? s.stream_idle : [](net::WsConnection& c, int64_t ms) { c.wait_event(ms); };
  p.note_live_engine = s.note_live_engine ? s.note_live_engine : [](const std::string&) {};
  p.on_device = s.on_device;
  p.present_local_model = s.present_local_model;
  // A hook that was set comes first, then the engine, then a plain "no note". The lambda holds its
  // own reference to the engine.
  if (s.crash_note_stage) p.crash_note_stage = s.crash_note_stage;
  else if (s.on_device) p.crash_note_stage = [d = s.on_device](const std::string& m) { return d->crash_note_stage(m); };
  else p.crash_note_stage = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  // The default watchdog keeps this bare pointer, so the state must outlive both the copy and the
  // task it starts.
  state::AppState* st = &state;
  p.start_watchdog = s.start_watchdog ? s.start_watchdog : [st](SharedVoiceActivity voice, uint64_t generation) {
    base::global_runtime().spawn(silence_watchdog(*st, std::move(voice), generation));
  };
  // Passed on as they are, possibly empty: test these two before calling them.
  p.sign_out_revoked_session = s.sign_out_revoked_session;
  p.run_ended = s.run_ended;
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
  // A whole value printed as "1" becomes "1.0". Text with an exponent, such as "1e-05", is left
  // alone, since "1e-05.0" would not be a number.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  p.emit("audio_level", text);
}

SpeechFlags& speech_flags(state::AppState& state) { return state.part<SpeechFlags>(); }

// Lets a background task outlast the state: it locks the life and checks that it is still alive
// before touching the state, as the standby loop does.
std::shared_ptr<StateLife> state_life(state::AppState& state) { return state.life(); }

}  // namespace vantora::transcription
