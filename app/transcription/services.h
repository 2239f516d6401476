#pragma once
// What transcription reaches outside itself, kept in the AppState: the audio
// host, the clock and the waits of the capture and monitor threads, the
// events to the windows, the cloud service, the speech sessions that turn a
// run's audio into text, the transcript history, the power status and the
// keep-awake hold, and the hook that readies live detection for a new
// session. The assembly fills them in; tests put fakes in their place.
// Anything left unset is the real thing, or a clear refusal where the part
// is not in this build.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/mutex.h"
#include "app/base/runtime.h"
#include "app/net/websocket.h"
#include "app/records/json.h"
#include "app/transcription/audio.h"
#include "app/transcription/outage.h"
#include "app/transcription/publish.h"
#include "app/transcription/records.h"
#include "app/state/life.h"
#include "platform/audio_input.h"
#include "platform/power_status.h"

namespace vantora::state {
class AppState;
}

namespace vantora::transcription {

using records::Json;

// A run's own stop: raised when its run is stopped or replaced, and waking
// whatever waits on it at once.
class StopSignal {
 public:
  void raise();
  bool raised() const { return raised_.load(); }
  // Waits `ms` of real time, or less when raised; true when raised.
  bool wait_ms(int64_t ms);

 private:
  std::atomic<bool> raised_{false};
  std::mutex m_;
  std::condition_variable cv_;
};

// How the capture and monitor threads wait between their looks. The real
// one sleeps on the stop signal; tests move a manual clock instead.
class Waits {
 public:
  virtual ~Waits() = default;
  // `stop` may be null (the level monitor has none of its own).
  virtual void wait_ms(int64_t ms, StopSignal* stop) = 0;
};
std::shared_ptr<Waits> real_waits();

// Whole milliseconds since the instant the clock was taken, never below 0.
class ProcessClock {
 public:
  explicit ProcessClock(std::shared_ptr<base::Clock> clock)
      : clock_(std::move(clock)), origin_(clock_->monotonic_ms()) {}
  uint64_t now_ms() const {
    const int64_t d = clock_->monotonic_ms() - origin_;
    return d > 0 ? static_cast<uint64_t>(d) : 0;
  }
  int64_t unix_ms() const { return clock_->unix_ms(); }
  const std::shared_ptr<base::Clock>& clock() const { return clock_; }

 private:
  std::shared_ptr<base::Clock> clock_;
  int64_t origin_;
};

// ---- the cloud service ----

struct SttCredential {
  enum class Provider { Deepgram, AssemblyAI };
  Provider provider = Provider::Deepgram;
  std::string token;
  bool allow_training = false;  // Deepgram only
};

enum class CredentialFailureKind { Network, Denied, ServerError, AccountBlocked };
std::string_view credential_failure_name(CredentialFailureKind kind);

struct CredentialFailure {
  CredentialFailureKind kind = CredentialFailureKind::Network;
  std::optional<std::string> message;  // the service's own text, shown when present
};

// The cloud service as the Start needs it. Both calls block the calling
// worker (never the event loop).
class CloudAccess {
 public:
  virtual ~CloudAccess() = default;
  // True at the first answer of the health path in `tries` attempts.
  virtual bool probe_backend(uint32_t tries) = 0;
  virtual std::expected<SttCredential, CredentialFailure> fetch_stt_credential(bool renew, bool avoid_assemblyai) = 0;
  // An account is signed in here; without one no credential can come back.
  virtual bool signed_in() { return true; }
  // Records a speed measurement of this computer with the service (the
  // JSON body), within `limit_ms`; the outcome is of no interest.
  virtual void send_speed_report(const std::string& body_json, int64_t limit_ms) {
    (void)body_json;
    (void)limit_ms;
  }
};

// What the Start says when the cloud service is not part of the build.
inline constexpr const char* CLOUD_NOT_BUILT = "Transcription through the cloud is not part of this version of Vantora";
inline constexpr const char* ON_DEVICE_NOT_BUILT = "Transcription on this computer is not part of this version of Vantora";

// ---- the speech sessions ----

struct LocalParams {
  std::string model_path;
  uint8_t latency_preset = 1;

  bool operator==(const LocalParams&) const = default;
};

struct StartMode {
  enum class Kind { OnDevice, Cloud };
  Kind kind = Kind::Cloud;
  std::optional<LocalParams> local;  // OnDevice: the parameters; Cloud: the fallback, if any
  std::optional<SttCredential> credential;  // Cloud only
  static StartMode on_device(LocalParams p) { return {Kind::OnDevice, std::move(p), std::nullopt}; }
  static StartMode cloud(SttCredential c, std::optional<LocalParams> fallback) {
    return {Kind::Cloud, std::move(fallback), std::move(c)};
  }
};

// Everything a started run hands the session that reads its audio.
struct RunInputs {
  state::AppState* state = nullptr;
  std::atomic<uint64_t>* session_generation = nullptr;
  uint64_t generation = 0;  // this run's value of it
  StartMode mode;
  TranscriptionOptions options;
  std::unique_ptr<AudioReceiver> audio;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> cancel;
  uint32_t sample_rate = 0;
};

// The run task: the cloud session or the on-device one, and the hand-over
// between them. start_run must not wait; the handle lets a Stop abort it.
class SpeechSessions {
 public:
  virtual ~SpeechSessions() = default;
  virtual base::AbortHandle start_run(RunInputs run) = 0;
};

// ---- the on-device engine ----

// What an on-device stint is given: the carried audio of a cloud stint
// (after a hand-over from the cloud), its parameters, the run's audio and
// flags, and the run's generation.
struct LocalRunInputs {
  state::AppState* state = nullptr;
  std::optional<CloudHandOver> carried;
  LocalParams params;
  std::unique_ptr<AudioReceiver> audio;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> cancel;
  uint64_t generation = 0;
  uint32_t sample_rate = 0;
};

// How an on-device stint ends. FallBehind and CouldNotGoOn give the audio
// receiver back unclosed.
struct LocalOutcome {
  enum class Kind { Ended, FallBehind, CouldNotGoOn };
  Kind kind = Kind::Ended;
  std::unique_ptr<AudioReceiver> audio;
  std::optional<SttCredential> credential;  // FallBehind
  uint64_t lag_ms = 0;                      // FallBehind
  std::string reason;                       // CouldNotGoOn, a sentence for the user
};

// The speed measurement of this computer with a model.
struct SpeedProbe {
  enum class Verdict { Usual, Larger, TooSlow };
  std::string card;
  uint64_t memory_mb = 0;
  std::string os;
  std::string engine;
  double usual_x = 0;
  std::optional<double> larger_x;
  Verdict verdict = Verdict::TooSlow;
};
std::string_view speed_verdict_word(SpeedProbe::Verdict v);  // "usual", "larger", "tooslow"
// Usual at 3.5x real time on the usual step, else Larger at 2.4x on the larger one.
SpeedProbe::Verdict speed_verdict(double usual_x, std::optional<double> larger_x);

// The on-device engine as transcription uses it. All calls but
// preload_local_model block their caller.
class OnDeviceEngine {
 public:
  virtual ~OnDeviceEngine() = default;
  virtual LocalOutcome run_local_session(LocalRunInputs run) = 0;
  // Starts loading the chosen model on a thread of its own; returns at once.
  virtual void preload_local_model() = 0;
  // Brings the chosen model into the models folder (progress events are
  // its own); an error text for the user when it could not.
  virtual std::expected<void, std::string> download_local_model(bool larger) = 0;
  // The measurement, or why none was made ("a service is running", ...).
  virtual std::expected<SpeedProbe, std::string> speed_test(const std::string& model_path) = 0;
  virtual std::string engine_version() = 0;
  // A speed test should run now (none has with this engine version, no
  // session runs, nothing blocks the model), and this computer may
  // transcribe now (its model present, no failure or refusal recorded).
  virtual bool speed_test_due() = 0;
  virtual bool usable_now() = 0;
  // The stage at which the engine closed the program, from a crash note
  // beside the model file; none without a note.
  virtual std::optional<std::string> crash_note_stage(const std::string& model_path) = 0;
  // A model is being loaded now (a preload), which a speed test waits out.
  virtual bool model_loading() { return false; }
  // The file a speed test measures now (a new model before the one that
  // listens); none: the chosen model's present file.
  virtual std::optional<std::string> model_to_test(bool /*larger*/) { return std::nullopt; }
  // Another engine keeps listening when this model is too slow here: its
  // failure marks nothing against the engine version.
  virtual bool shipped_engine_stays(const std::string& /*model_path*/) { return false; }
  // A model file the operator chose, checked and copied into place; an
  // error text for the user when it could not be.
  virtual std::expected<void, std::string> use_model_file(const std::string& /*path*/) {
    return std::unexpected(std::string("This copy of Vantora cannot use a model file from a folder"));
  }
  // Stops a running download; its partial files stay.
  virtual void cancel_download() {}
  // The speed test after a download or a chosen file is over (the progress
  // events' last one); `error` when it ended in a refusal.
  virtual void model_work_done(const std::optional<std::string>& /*error*/) {}
};

// ---- the transcript history ----

class HistorySessions {
 public:
  virtual ~HistorySessions() = default;
  // Ends the open session (if any) and opens a new one for the run of that
  // session counter value: the items of the run carry it, so a final that
  // reaches the history after the run's Stop still finds its session.
  virtual void create_session(const std::optional<std::string>& stt_mode, uint64_t run_generation) = 0;
  virtual void end_session() = 0;
};

// ---- the ports ----

struct TranscriptionPorts {
  std::shared_ptr<base::Clock> clock;                 // unset: the system clock
  std::shared_ptr<platform::AudioHost> audio_host;    // unset: the sound server, else ALSA
  std::shared_ptr<Waits> waits;                       // unset: real sleeps
  // Events to every window; the payload is JSON text in the record's key order.
  std::function<void(const std::string& event, const std::string& payload_json)> emit;  // unset: dropped
  std::shared_ptr<CloudAccess> cloud;                 // unset: the cloud is refused with CLOUD_NOT_BUILT
  std::shared_ptr<SpeechSessions> sessions;           // unset: each run reports that it cannot transcribe
  std::shared_ptr<HistorySessions> history;           // unset: nothing is kept
  std::function<platform::MainsPower()> mains_power;  // unset: /sys/class/power_supply
  std::function<void(bool on)> keep_awake;            // unset: the process keep-awake, reason "transcription"
  std::function<void()> prepare_live_session;         // unset: nothing
  // Developer traces of low-level capture failures; unset: standard error.
  std::function<void(std::string_view)> trace;
  // The session counter shared with live detection; unset: one of our own.
  std::atomic<uint64_t>* session_generation = nullptr;
  // The queue of the scripture-detection thread; unset: items go nowhere.
  std::function<void(PublishedItem)> publish;
  // The cloud session's sockets; unset: Boost.Beast over TLS with the
  // system's roots, at the providers' own hosts.
  std::shared_ptr<net::WsClient> ws_client;
  std::optional<ProviderHosts> provider_hosts;
  // How a connected phase waits when nothing is ready; unset: on the
  // connection, at most `ms` of real time. Tests move virtual time instead.
  std::function<void(net::WsConnection&, int64_t ms)> stream_idle;
  // The stage phrase of a crash note beside the model file; unset: the
  // on-device engine's, none without one.
  std::function<std::optional<std::string>(const std::string& model_path)> crash_note_stage;
  // The on-device engine; unset: not part of this build (an on-device run
  // says so, a download is refused).
  std::shared_ptr<OnDeviceEngine> on_device;
  // The on-device model file of a choice (larger: the Sonel model), by its
  // kind's present rule; unset: the file in the models folder by size only.
  std::function<std::optional<std::string>(bool larger)> present_local_model;
  // Tells live detection which engine feeds it ("Deepgram", "AssemblyAI",
  // "on-device"); unset: nothing.
  std::function<void(const std::string& engine)> note_live_engine;
  // Starts a run's silence watchdog; unset: a task on the process runtime
  // that looks once a second.
  std::function<void(SharedVoiceActivity voice, uint64_t watch_generation)> start_watchdog;
  // Signs out a session the server revoked while the service was live;
  // unset: the revocation stays held for the account code.
  std::function<void()> sign_out_revoked_session;
  // The run is over (after a held sign-out, if any); unset: nothing.
  std::function<void()> run_ended;
};

// Replaces the ports (unset members keep their defaults). The process clock's
// instant is taken again from the new clock.
void set_transcription_ports(state::AppState& state, TranscriptionPorts ports);

// Replaces the audio host only (a script's clip in place of the microphone).
void set_transcription_audio_host(state::AppState& state, std::shared_ptr<platform::AudioHost> host);

// Points the cloud sessions at other hosts through another socket client,
// leaving every other port as it is (test programs' stand-in providers).
void set_cloud_speech_endpoints(state::AppState& state, ProviderHosts hosts, std::shared_ptr<net::WsClient> client);

// The ports with every default filled in; a copy, cheap to take.
struct Ports {
  std::shared_ptr<ProcessClock> clock;
  std::shared_ptr<platform::AudioHost> audio_host;
  std::shared_ptr<Waits> waits;
  std::function<void(const std::string&, const std::string&)> emit;
  std::shared_ptr<CloudAccess> cloud;
  std::shared_ptr<SpeechSessions> sessions;
  std::shared_ptr<HistorySessions> history;
  std::function<platform::MainsPower()> mains_power;
  std::function<void(bool)> keep_awake;
  std::function<void()> prepare_live_session;
  std::function<void(std::string_view)> trace;
  std::atomic<uint64_t>* session_generation = nullptr;
  std::function<void(PublishedItem)> publish;
  std::shared_ptr<net::WsClient> ws_client;
  ProviderHosts provider_hosts;
  std::function<void(net::WsConnection&, int64_t)> stream_idle;
  std::function<std::optional<std::string>(const std::string&)> crash_note_stage;
  std::shared_ptr<OnDeviceEngine> on_device;  // may be null
  std::function<std::optional<std::string>(bool larger)> present_local_model;  // may be unset
  std::function<void(const std::string&)> note_live_engine;
  std::function<void(SharedVoiceActivity, uint64_t)> start_watchdog;
  std::function<void()> sign_out_revoked_session;  // may be unset
  std::function<void()> run_ended;                 // may be unset
};
Ports ports(state::AppState& state);

// Emits `stt_status` with the record.
void emit_stt_status(const Ports& p, const SttStatus& status);
void emit_transcription_status(const Ports& p, std::string_view word);
void emit_mic_status(const Ports& p, bool present);
void emit_audio_level(const Ports& p, float level);

using state::StateLife;
std::shared_ptr<StateLife> state_life(state::AppState& state);

// Process-wide flags of the speech sessions (one set per AppState).
struct SpeechFlags {
  std::atomic<uint64_t> run_epoch{0};
  std::atomic<bool> catching_up{false};
  std::atomic<bool> on_device_struggled{false};
  // The on-device engine has finished work in this process.
  std::atomic<bool> local_engine_proven{false};
  // The on-device engine's lag in ms (audio still waiting); all bits: none.
  std::atomic<uint64_t> on_device_lag_ms{UINT64_MAX};
  // A speed test or a model download is under way.
  std::atomic<bool> speed_test_running{false};
};
SpeechFlags& speech_flags(state::AppState& state);

}  // namespace vantora::transcription
