/*
 * Carries a run in stints, on the cloud or on this computer, until a stint reports that nothing
 * follows. Each stint moves the audio receiver into its side's inputs and takes it back only when
 * the run goes on; it then fills in the mode that tells the next stint where to run. Events pass a
 * filter on the session counter, so a run that was stopped or replaced falls silent. At the end
 * the counter is moved on if it still belongs to this run.
 */
#include "app/transcription/run_task.h"

#include <fmt/format.h>

#include <exception>

#include "app/shell/log.h"
#include "app/state/app_state.h"
#include "app/transcription/engine.h"
#include "app/transcription/start.h"

namespace vantora::transcription {

void emit_local_stt_status(const Ports& p, std::string mode, std::string message) {
  emit_stt_status(p, SttStatus{std::move(mode), "local", std::move(message), std::nullopt});
}

// The log line is written for a stale run too; the flag and the statuses are touched only while
// the counter holds this run's generation. The check is made here because these ports are fetched
// anew and lack the run task's filter.
void report_local_stt_failure(state::AppState& state, std::atomic<bool>& running, uint64_t generation,
                              std::string_view message) {
  const Ports p = ports(state);
  write_diag_log_borrowed("sidecar", message, "error");
  if (p.session_generation->load() != generation) return;
  running.store(false);
  emit_transcription_status(p, "error");
  emit_local_stt_status(p, "stopped", std::string(message));
}

namespace {

// What the next stint starts from. A change of side assigns a fresh Mode first, so no credential,
// time or carried audio of the side before stays behind.
struct Mode {
  bool cloud = false;
  // Cloud
  SttCredential credential;
  std::optional<int64_t> audio_since;
  bool resumed = false;
  bool fresh_credential = false;
  // On device
  std::optional<CloudHandOver> carried;
};

class RunTask {
 public:
  // `run_` has to be initialised before `p_`, which is read through `run_.state`; the declaration
  // order of the members sees to that.
  RunTask(RunInputs run, RunSides sides) : run_(std::move(run)), sides_(std::move(sides)), p_(ports(*run_.state)) {
    if (!sides_.cloud) sides_.cloud = [](CloudSessionInputs in) { return run_cloud_session(std::move(in)); };
    if (!sides_.local) {
      sides_.local = [this](LocalRunInputs in) -> LocalOutcome {
        if (p_.on_device) return p_.on_device->run_local_session(std::move(in));
        report_local_stt_failure(*run_.state, *run_.running, run_.generation, ON_DEVICE_NOT_BUILT);
        return {};
      };
    }
    local_params_ = run_.mode.local;
    // A cloud start without a credential stays in on-device mode; if there are no local parameters
    // either, the first stint ends the run at once.
    if (run_.mode.kind == StartMode::Kind::Cloud && run_.mode.credential) {
      mode_.cloud = true;
      mode_.credential = *run_.mode.credential;
      mode_.fresh_credential = true;
    }
    // Events of a run that is no longer current go nowhere.
    auto emit = std::move(p_.emit);
    p_.emit = [emit, gen = run_.session_generation, mine = run_.generation](const std::string& e, const std::string& j) {
      if (!gen || gen->load() == mine) emit(e, j);
    };
  }

  void run() {
    while (mode_.cloud ? cloud_stint() : local_stint()) {
    }
    // With generation 7 the counter goes from 7 to 8. If a Stop or a new Start has already moved
    // it, the exchange fails and the newer value stays.
    uint64_t expected = run_.generation;
    if (run_.session_generation) run_.session_generation->compare_exchange_strong(expected, run_.generation + 1);
  }

 private:
  int64_t now() const { return p_.clock->clock()->monotonic_ms(); }
  bool current() const { return !run_.session_generation || run_.session_generation->load() == run_.generation; }

  // True: go on with the next stint.
  bool cloud_stint() {
    last_cloud_credential_ = mode_.credential;
    CloudSessionInputs in;
    in.state = run_.state;
    in.options = run_.options;
    in.credential = mode_.credential;
    in.fallback = local_params_;
    in.audio_since = mode_.audio_since;
    in.audio = std::move(run_.audio);
    in.paused = run_.paused;
    in.running = run_.running;
    in.input_rate = run_.sample_rate;
    in.resumed = mode_.resumed;
    in.fresh_credential = mode_.fresh_credential;
    in.session_generation = run_.session_generation;
    in.generation = run_.generation;
    CloudSessionResult r = sides_.cloud(std::move(in));
    if (!r.hand_over) return false;
    uint64_t samples = 0;
    for (const auto& b : r.hand_over->audio) samples += b.size();
    // At 16000 samples a second, five blocks of 1600 are 500 ms. The lower bound of 1 prevents a
    // division by zero.
    const uint64_t ms = samples * 1000 / std::max<uint32_t>(run_.sample_rate, 1);
    write_diag_log("sidecar", fmt::format("Handing over to this computer, with {} ms not yet finished with", ms), "warn");
    run_.audio = std::move(r.audio);
    mode_ = Mode{};
    mode_.carried = std::move(r.hand_over);
    return true;
  }

  bool local_stint() {
    if (!local_params_) return false;
    // Both are read before the hand-over is moved into the inputs below.
    const bool had_carried_audio = mode_.carried.has_value();
    const int64_t carried_end = had_carried_audio ? mode_.carried->audio_end : 0;
    LocalRunInputs in;
    in.state = run_.state;
    in.carried = std::move(mode_.carried);
    in.params = *local_params_;
    in.audio = std::move(run_.audio);
    in.paused = run_.paused;
    in.running = run_.running;
    in.cancel = run_.cancel;
    in.generation = run_.generation;
    in.sample_rate = run_.sample_rate;
    LocalOutcome out;
    try {
      out = sides_.local(std::move(in));
    } catch (const std::exception& e) {
      // The receiver went into the inputs and does not come back after an exception, so the run
      // ends here instead of moving to the cloud.
      return local_panicked(e.what());
    } catch (...) {
      return local_panicked("unknown exception");
    }
    switch (out.kind) {
      case LocalOutcome::Kind::Ended: return false;
      case LocalOutcome::Kind::FallBehind: {
        write_diag_log("sidecar", "Falling behind on this computer: transcribing online", "warn");
        run_.audio = std::move(out.audio);
        // `local_params_` stays, so the cloud can hand the run back. With the clock at 10000 and a
        // lag of 7000 ms, the waiting began at 3000; the cap keeps a huge lag from turning
        // negative in the cast.
        mode_ = Mode{};
        mode_.cloud = true;
        mode_.credential = out.credential.value_or(SttCredential{});
        // The audio still waiting for text began to wait `lag_ms` ago.
        mode_.audio_since = now() - static_cast<int64_t>(std::min<uint64_t>(out.lag_ms, INT64_MAX / 2));
        mode_.fresh_credential = true;
        return true;
      }
      case LocalOutcome::Kind::CouldNotGoOn: {
        run_.audio = std::move(out.audio);
        local_params_.reset();  // never back to this computer in this run
        // UINT64_MAX stands for no known lag. Then the end of the carried audio counts, and
        // without that the present moment. The time is fixed before a credential is fetched, so
        // the waits between requests do not shift it.
        const uint64_t lag = speech_flags(*run_.state).on_device_lag_ms.load();
        int64_t since = now();
        if (lag != UINT64_MAX) since = now() - static_cast<int64_t>(std::min<uint64_t>(lag, INT64_MAX / 2));
        else if (had_carried_audio) since = carried_end;
        std::optional<SttCredential> credential;
        bool fresh = false;
        // Carried audio comes only from a cloud stint, so a credential was used before; it is
        // taken again, marked as not fresh.
        if (had_carried_audio) {
          credential = last_cloud_credential_;
        } else {
          credential = get_credential(out.reason);
          fresh = true;
        }
        if (!credential) return false;
        write_diag_log("sidecar", "Transcribing online: this computer could not go on", "warn");
        mode_ = Mode{};
        mode_.cloud = true;
        mode_.credential = std::move(*credential);
        mode_.audio_since = since;
        mode_.resumed = true;
        mode_.fresh_credential = fresh;
        return true;
      }
    }
    return false;
  }

  bool local_panicked(std::string_view what) {
    write_diag_log("sidecar", fmt::format("Transcribing on this computer ended unexpectedly: {}", what), "error");
    run_.running->store(false);
    emit_transcription_status(p_, "error");
    emit_local_stt_status(p_, "stopped", LOCAL_STOPPED_UNEXPECTEDLY);
    return false;
  }

  // After the on-device engine gave up without a cloud stint before it:
  // asks until a credential comes, the run ends, or the service refuses.
  std::optional<SttCredential> get_credential(const std::string& reason) {
    // Without an account the cloud cannot take over: the operator hears
    // why this computer stopped, not a reconnection that never comes.
    if (!p_.cloud->signed_in()) {
      report_local_stt_failure(*run_.state, *run_.running, run_.generation, reason);
      return std::nullopt;
    }
    bool told = false;
    for (;;) {
      // Looked at before each request. The wait below gets no stop signal, so a Stop during it is
      // noticed only when the wait is over.
      if (!run_.running->load() || !current()) return std::nullopt;
      auto answer = p_.cloud->fetch_stt_credential(false, false);
      if (answer) return std::move(*answer);
      const CredentialFailure& f = answer.error();
      // Only these two failures are retried, without a limit. Any other ends the run with the
      // engine's reason and the credential's joined by a full stop.
      if (f.kind == CredentialFailureKind::Network || f.kind == CredentialFailureKind::ServerError) {
        if (!told) {
          told = true;
          emit_stt_status(p_, {"enhanced", "cloud", "Reconnecting\u2026", std::nullopt});
          emit_stt_status(p_, {"enhanced", "cloud", reason, std::string("advice")});
        }
        p_.waits->wait_ms(ONLINE_RETRY_MS, nullptr);
        continue;
      }
      report_local_stt_failure(*run_.state, *run_.running, run_.generation,
                               reason + ". " + f.message.value_or(credential_failure_shown(f.kind)));
      return std::nullopt;
    }
  }

  RunInputs run_;
  RunSides sides_;
  Ports p_;
  Mode mode_;
  std::optional<LocalParams> local_params_;
  std::optional<SttCredential> last_cloud_credential_;
};

}  // namespace

// The engine lock is taken and released within one statement: that waits for the Start to finish
// without holding the lock for the length of the run.
void hand_over_transcription(RunInputs run, RunSides sides) {
  // The Start holds the engine lock until its own events are out.
  if (run.state) (void)run.state->sub_state<TranscriptionEngine>().lock_ignoring_poison();
  RunTask task(std::move(run), std::move(sides));
  task.run();
}

}  // namespace vantora::transcription
