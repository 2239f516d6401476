/*
 * Carries one Start from the press to a live run. start_transcription claims a token under the
 * engine lock, works without that lock while it reads settings and asks the cloud, and hands the
 * token to start_capture_and_engine, where the engine decides whether it still counts. A Stop or a
 * later Start can come in during that gap, so failures are shown only while their token is pending
 * and not cancelled. The history session and live mark are kept in RunBook under a lock of their
 * own, where session counter values tell an older run's bookkeeping from a newer one's.
 */
#include "app/transcription/start.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "app/settings/store.h"
#include "app/shell/log.h"
#include "app/state/app_state.h"
#include "app/transcription/devices.h"
#include "app/transcription/monitor.h"
#include "app/transcription/standby.h"

namespace vantora::transcription {

namespace fs = std::filesystem;

namespace {

// The history session and the live mark of the current run, changed only
// under this lock so that a Start's bookkeeping and a Stop's never cross.
struct RunBook {
  // Taken before the engine lock in note_run_started, so the note_ functions must be entered
  // without the engine lock held; the other order could deadlock.
  std::mutex m;
  // Compared with the caller's counter value: a larger number here means a run that began later,
  // whose session must be left alone.
  uint64_t open_run = 0;  // session counter value of the run whose history session is open; 0: none
};

std::optional<settings::AppSettings> load(state::AppState& state) { return load_saved_settings(state); }

TranscriptionOptions options_from(const std::optional<settings::AppSettings>& s) {
  TranscriptionOptions o;  // the fallback: "en-US" and the flags' defaults
  if (!s) return o;
  o.language = s->transcription.language;
  o.punctuate = s->transcription.punctuate;
  o.smart_format = s->transcription.smart_format;
  o.interim_results = s->transcription.interim_results;
  o.profanity_filter = s->transcription.profanity_filter;
  return o;
}

// Only looks, and leaves the token pending for the engine to consume. The answer holds just as
// long as the caller keeps the engine lock.
bool token_would_start(const TranscriptionEngine& e, uint64_t token) {
  return e.pending_start == token && !e.start_cancelled && !e.running->load();
}

}  // namespace

std::optional<settings::AppSettings> load_saved_settings(state::AppState& state) {
  auto path = state::settings_path(state);
  if (!path) return std::nullopt;
  auto s = settings::load_settings(*path);
  if (!s) return std::nullopt;
  return std::move(*s);
}

uint8_t latency_preset(std::string_view word) {
  if (word == "accurate") return 0;
  if (word == "steady") return 2;
  if (word == "fast") return 3;
  return 1;
}

std::optional<fs::path> models_folder(state::AppState& state) {
  auto dir = state::data_dir_for_open(state);
  if (!dir) return std::nullopt;
  return *dir / "models";
}

// When the ports supply a finder its answer is final: neither the size rule nor the models folder
// is consulted after it.
std::optional<fs::path> present_model_file(state::AppState& state, bool larger) {
  if (const auto find = ports(state).present_local_model) {
    auto found = find(larger);
    if (!found) return std::nullopt;
    return fs::path(*found);
  }
  auto folder = models_folder(state);
  if (!folder) return std::nullopt;
  fs::path file = *folder / (larger ? LARGER_MODEL_FILE : STANDARD_MODEL_FILE);
  std::error_code ec;
  // The error-code overloads keep a missing or unreadable file from throwing; it simply counts as
  // absent.
  if (!fs::is_regular_file(fs::status(file, ec)) || ec) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  // The limit itself is refused: a file of exactly 100,000,000 bytes does not count as present,
  // one of 100,000,001 does.
  if (ec || size <= MODEL_FILE_MIN_BYTES) return std::nullopt;
  return file;
}

bool local_provider_chosen(state::AppState& state) {
  auto s = load(state);
  return s && s->stt_provider == "local-parakeet";
}

bool local_stt_tested_here(state::AppState& state) {
  auto s = load(state);
  return s && s->local_stt_tested_engine && present_model_file(state, s->local_stt_model == "sonel-2");
}

// None when this computer is already the chosen provider, since there is then nothing to fall back
// from. The settings and the file are read again by local_stt_tested_here, so the file is looked
// up once more below before its path is used.
std::optional<LocalParams> on_device_fallback(state::AppState& state) {
  auto s = load(state);
  if (!s || s->stt_provider == "local-parakeet" || !local_stt_tested_here(state)) return std::nullopt;
  auto file = present_model_file(state, s->local_stt_model == "sonel-2");
  if (!file) return std::nullopt;
  return LocalParams{file->string(), latency_preset(s->local_stt_latency)};
}

std::optional<LocalParams> on_device_without_account(state::AppState& state) {
  if (auto tested = on_device_fallback(state)) return tested;
  auto s = load(state);
  // Twice too slow here: the operator was told so, and the cloud was chosen again.
  if (!s || s->local_stt_refused_engine) return std::nullopt;
  auto file = present_model_file(state, s->local_stt_model == "sonel-2");
  if (!file) return std::nullopt;
  return LocalParams{file->string(), latency_preset(s->local_stt_latency)};
}

std::string credential_failure_log(CredentialFailureKind kind) {
  switch (kind) {
    case CredentialFailureKind::Network: return "STT token fetch failed: backend unreachable";
    case CredentialFailureKind::Denied: return "STT token fetch failed: no credential came back; sign in to Vantora";
    case CredentialFailureKind::ServerError: return "STT token fetch failed: server busy or error (429/5xx)";
    case CredentialFailureKind::AccountBlocked: return "No STT token: the account is suspended or closed";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new kind is left out.
  return {};
}

std::string credential_failure_shown(CredentialFailureKind kind) {
  switch (kind) {
    case CredentialFailureKind::Network:
      return "Can't reach the Vantora server. Check your internet connection and try again";
    case CredentialFailureKind::Denied: return "Transcription is unavailable. Sign in to Vantora and try again";
    case CredentialFailureKind::ServerError: return "The Vantora server is having trouble. Try again in a moment";
    case CredentialFailureKind::AccountBlocked:
      return fmt::format("This Vantora account is suspended or closed. Email {} to appeal", SUPPORT_ADDRESS);
  }
  return {};
}

void note_run_started(state::AppState& state, uint64_t run_generation, const std::optional<std::string>& stt_mode) {
  auto& book = state.part<RunBook>();
  std::lock_guard l(book.m);
  SharedVoiceActivity voice;
  {
    auto engine = lock_transcription_engine(state);
    if (!engine) return;
    // Checked with the book lock already held. A Stop that has cleared the running flag, or a
    // newer run, makes this Start leave without a session; a Stop that comes later has to wait for
    // the book and then finds the session to end.
    if ((*engine)->run_generation != run_generation || !(*engine)->running->load()) return;
    voice = (*engine)->voice_activity;
  }
  const Ports p = ports(state);
  p.history->create_session(stt_mode, run_generation);
  book.open_run = run_generation;
  // fetch_add gives the value before the addition, so one is added to get this watchdog's own
  // number: from 4 the counter moves to 5 and the watchdog is given 5.
  const uint64_t watch_generation = state.silence_watch_generation.fetch_add(1) + 1;
  const int64_t now = p.clock->unix_ms();
  // Zero is the mark for "not live", so a clock reading of zero or less is stored as 1 to keep the
  // run visibly live.
  state.transcription_live_since_ms.store(now > 0 ? static_cast<uint64_t>(now) : 1);
  // A Stop in between ends the watchdog at its first look (the generation
  // moves on under this same book lock).
  if (voice) p.start_watchdog(std::move(voice), watch_generation);
}

void note_no_input_device(state::AppState& state, uint64_t before_generation) {
  auto& book = state.part<RunBook>();
  std::lock_guard l(book.m);
  // With run 7 open and 6 passed in, the session belongs to a later run and stays. With 7 or more
  // passed in, it is ended. An open_run of 0 passes too, so end_session is called even when no run
  // is booked.
  if (book.open_run > before_generation) return;
  ports(state).history->end_session();
  book.open_run = 0;
  state.transcription_live_since_ms.store(0);
}

bool note_run_stopped(state::AppState& state, uint64_t stop_generation) {
  auto& book = state.part<RunBook>();
  std::lock_guard l(book.m);
  // A run numbered above the stop began after it: for a stop at 5 and an open run 6, the session,
  // the watchdog and the live mark are all left to run 6.
  if (book.open_run > stop_generation) return false;
  ports(state).history->end_session();
  book.open_run = 0;
  // Moves the number on, so that a watchdog holding the old one can tell it is no longer wanted.
  state.silence_watch_generation.fetch_add(1);
  state.transcription_live_since_ms.store(0);
  return true;
}

Result<void> start_capture_and_engine(state::AppState& state, const StartMode& mode, uint64_t token,
                                      const char* why_here) {
  const Ports p = ports(state);
  // 1. The operator's audio settings into the engine.
  auto saved = load(state);
  std::optional<std::string> stt_mode;
  if (saved) {
    // Found by its stable name before the engine lock: the listing asks the sound server.
    const auto index = chosen_device_index(*p.audio_host, saved->mic_device_index, saved->mic_device_id);
    auto engine = TRY(lock_transcription_engine(state));
    // Without an index from the settings the engine keeps the device it had.
    if (index) engine->device_index = index;
    set_capture_gain(*engine, static_cast<double>(saved->mic_volume));
    engine->audio_source = saved->audio_source;
    stt_mode = saved->stt_mode;
  }
  // 2. The run's options, from a fresh read.
  const TranscriptionOptions options = options_from(load(state));

  StartOutcome outcome;
  uint64_t run_generation = 0;
  uint64_t generation_after = 0;
  if (mode.kind == StartMode::Kind::OnDevice) {
    write_diag_log("sidecar", "On-device STT: starting capture", "info");
    const bool on_battery = p.mains_power() == platform::MainsPower::Offline;
    // Held from the token check through the engine start, so no Stop or other Start can change the
    // token between the advice and the run it speaks of.
    auto engine = TRY(lock_transcription_engine(state));
    // Only a Start that will go on tells the operator about the battery.
    const bool goes_on = token_would_start(*engine, token);
    if (why_here && goes_on) emit_stt_status(p, {"starting", "local", why_here, std::string("advice")});
    if (on_battery && goes_on) emit_stt_status(p, {"starting", "local", ON_BATTERY, std::string("advice")});
    outcome = start_local_transcription(state, *engine, *mode.local, token, options);
    // Both numbers are copied while the lock is held; once it is released another Start or Stop
    // may move them on before the bookkeeping below runs.
    run_generation = engine->run_generation;
    generation_after = p.session_generation->load();
  } else {
    write_diag_log("sidecar", "STT token acquired; starting capture", "info");
    auto engine = TRY(lock_transcription_engine(state));
    outcome = start_cloud_transcription(state, *engine, *mode.credential, options, token, mode.local);
    run_generation = engine->run_generation;
    generation_after = p.session_generation->load();
  }

  // Runs after the branches have released the engine lock, because note_run_started takes the book
  // lock first and the engine lock second.
  switch (outcome) {
    case StartOutcome::Started: note_run_started(state, run_generation, stt_mode); break;
    case StartOutcome::NoInputDevice: note_no_input_device(state, generation_after); break;
    // A cancelled, superseded or already running outcome opened no run here, so the history and
    // the live mark stay as they are.
    default: break;
  }
  return {};
}

namespace {

// Reports a Start's own failure if the Start is still the one pending.
Result<void> report_start_failure(state::AppState& state, uint64_t token, std::string_view engine_word,
                                  const std::string& message, bool log_unshown) {
  const Ports p = ports(state);
  bool show = false;
  {
    auto engine = TRY(lock_transcription_engine(state));
    // A token that is no longer pending belongs to an overtaken Start and must not touch the newer
    // one's state. A cancelled token that is still pending is cleared here but not shown.
    if (engine->pending_start == token) {
      show = !engine->start_cancelled;
      engine->pending_start = 0;
      engine->start_cancelled = false;
    }
  }
  if (!show) {
    if (log_unshown) write_diag_log("stt", NOT_SHOWN, "info");
    return {};
  }
  // Sent after the engine lock is released, so whoever handles the events does not run under it.
  emit_transcription_status(p, "error");
  emit_stt_status(p, {"stopped", std::string(engine_word), message, std::nullopt});
  return {};
}

Result<void> start_local_session(state::AppState& state, uint64_t token, const LocalParams& params,
                                 const char* why_here) {
  return start_capture_and_engine(state, StartMode::on_device(params), token, why_here);
}

}  // namespace

Result<void> start_transcription(state::AppState& state) {
  const Ports p = ports(state);
  write_diag_log("pipeline", START_REQUESTED, "info");

  uint64_t token = 0;
  bool refused_while_running = false;
  {
    auto engine = TRY(lock_transcription_engine(state));
    const bool running = engine->running->load();
    // A pending Start that was cancelled does not block: the new one replaces its token, and the
    // old one finds itself superseded when its answer arrives.
    if (running || (engine->pending_start != 0 && !engine->start_cancelled)) {
      refused_while_running = running;
    } else {
      // Incremented before use, so the token is never the 0 that stands for "no Start"; the test
      // for a refusal below relies on it.
      token = ++engine->start_counter;
      engine->pending_start = token;
      engine->start_cancelled = false;
      p.session_generation->fetch_add(1);
    }
  }
  if (token == 0) {
    write_diag_log("pipeline", START_IGNORED, "info");
    // Repeats the state that caused the refusal, so a window that asked again shows "running" or
    // "starting" rather than waiting for an answer.
    emit_transcription_status(p, refused_while_running ? "running" : "starting");
    return {};
  }

  // What the microphone hears from now on belongs to this Start's run.
  standby_note_start(state, p.clock->now_ms());
  p.prepare_live_session();
  audio_monitor_stop(state);

  auto saved = load(state);
  // The on-device choice ends here either way: a missing model is reported and does not lead on to
  // the cloud.
  if (saved && saved->stt_provider == "local-parakeet") {
    auto file = present_model_file(state, saved->local_stt_model == "sonel-2");
    if (!file) {
      write_diag_log("stt", ON_DEVICE_MISSING_LOG, "error");
      return report_start_failure(state, token, "local", ON_DEVICE_MISSING_SHOWN, false);
    }
    return start_capture_and_engine(state, StartMode::on_device({file->string(), latency_preset(saved->local_stt_latency)}),
                                    token);
  }

  // Without an account no credential can come back: asking would only
  // delay the run that this computer can give at once, and the speed test's
  // verdict (it may still be under way after the program's start) is not
  // waited for either.
  if (!p.cloud->signed_in()) {
    if (auto here = on_device_without_account(state)) {
      write_diag_log("stt", "Start: no account is signed in; transcribing on this computer", "info");
      return start_local_session(state, token, *here, NO_ACCOUNT_HERE);
    }
  }
  auto fallback = on_device_fallback(state);
  // The server is probed only when there is a fallback to use; otherwise the credential request
  // itself shows whether it can be reached.
  if (fallback && !p.cloud->probe_backend(2)) {
    write_diag_log("stt", "Start: the server does not answer; transcribing on this computer", "info");
    return start_local_session(state, token, *fallback, SERVER_SILENT_HERE);
  }
  // No engine lock is held while this waits, so a Stop can cancel the Start meanwhile. The
  // fallback travels along in the cloud mode for the run to use.
  auto credential = p.cloud->fetch_stt_credential(false, false);
  if (credential) return start_capture_and_engine(state, StartMode::cloud(*credential, fallback), token);

  const CredentialFailure& failure = credential.error();
  // Only failures to get an answer lead to this computer. A refused or blocked account is a
  // decision of the service and is shown to the operator.
  if (fallback && (failure.kind == CredentialFailureKind::Network || failure.kind == CredentialFailureKind::ServerError)) {
    write_diag_log("stt", "Start: no answer for the cloud; transcribing on this computer", "info");
    return start_local_session(state, token, *fallback, SERVER_SILENT_HERE);
  }
  write_diag_log("stt", credential_failure_log(failure.kind), "error");
  // The service's own message comes first; the text for the kind stands in only when it sent none.
  return report_start_failure(state, token, "cloud", failure.message.value_or(credential_failure_shown(failure.kind)),
                              true);
}

}  // namespace vantora::transcription
