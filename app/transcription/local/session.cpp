/*
 * Takes one on-device run from its request to its outcome: it counts the run as an engine user,
 * checks for an earlier crash and a usable card, loads the model, opens a session, gathers the
 * audio that is already waiting and gives it all to the listening loop. What the loop returns,
 * together with the credential slot, decides between Done, HandOver and Failed. The session
 * generation ties the parts together: a run, its watchdog notice and its credential fetch each
 * compare their own number with the current one and fall silent once it has moved on. Progress,
 * lag and engine use are kept in process-wide atomics, so the order in which they are set and
 * cleared matters.
 */
#include "app/transcription/local/session.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>

#include "app/api/requests.h"
#include "app/base/runtime.h"
#include "app/settings/store.h"
#include "app/state/app_state.h"
#include "app/transcription/engine.h"
#include "app/transcription/run_task.h"
#include "app/transcription/local/card_guard.h"
#include "app/transcription/local/loading.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/speed_test.h"
#include "app/transcription/local/window.h"

namespace vantora::transcription_local {

namespace fs = std::filesystem;
using transcription::SttStatus;

namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, which a plain char can hold for bytes above
  // 127; hence the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A file name on disk need not be UTF-8, and this one is used to look up the crash note.
std::string model_file_name(const fs::path& path) { return valid_utf8(path.filename().string()); }

void emit_status(state::AppState& app, SttStatus status) {
  transcription::emit_stt_status(transcription::ports(app), status);
}

// Everything a run holds once it counts as an engine user; given back on
// every way out, the abort token set last so the registry drops it.
struct RunHold {
  AbortToken token;
  std::shared_ptr<Model> model;
  std::shared_ptr<SharedSession> session;
  std::unique_ptr<CrashGuard> guard;
  // The session goes before the model it was opened on, and the user count drops last, so whoever
  // reads zero finds this run's own references already released. The guard is empty here once the
  // loop has been given it.
  ~RunHold() {
    if (token) token->store(true);
    session.reset();
    model.reset();
    guard.reset();
    ENGINE_USERS.fetch_sub(1);
  }
};

}  // namespace

void emit_local_stt_status(state::AppState& app, const std::string& mode, const std::string& message) {
  emit_status(app, {mode, "local", message, std::nullopt});
}

// Whole minutes by integer division: 119 still counts seconds, 120 to 179 say 2 minutes.
std::string getting_ready_text(uint32_t n) {
  if (n >= 120) {
    return fmt::format(
        "Transcribing on this computer has not got ready in {} minutes. Press Stop and start again, or transcribe "
        "online.",
        n / 60);
  }
  if (n >= 5) return fmt::format("{} {} s", GETTING_READY, n);
  return GETTING_READY;
}

bool getting_ready_notice(state::AppState& app, uint64_t generation, bool quiet, uint32_t seconds) {
  // Checked before quiet, so that the watchdog of a silent hand-over start also learns that its
  // run was replaced.
  if (transcription::session_generation(app).load() != generation) return false;
  if (quiet) return true;
  emit_local_stt_status(app, "starting", getting_ready_text(seconds));
  return true;
}

// A missing path or settings that do not load count as testing switched off.
bool read_local_stt_testing(state::AppState& app) {
  auto path = state::settings_path(app);
  if (!path) return false;
  auto s = settings::load_settings(*path);
  return s && s->local_stt_testing;
}

void emit_struggle_advice(state::AppState& app) {
  // Reading and clearing in one step means that two runs ending together cannot both show the
  // advice.
  if (!LOCAL_STRUGGLED.exchange(false)) return;
  emit_status(app, {"stopped", "local", STRUGGLE_ADVICE, std::string("advice")});
}

void report_local_stt_failure(state::AppState& app, const std::shared_ptr<std::atomic<bool>>& running,
                              uint64_t generation, const std::string& message) {
  // Without a running flag nothing happens here, not even a log line.
  if (running) transcription::report_local_stt_failure(app, *running, generation, message);
}

std::expected<transcription::SttCredential, transcription::CredentialFailureKind> cloud_fallback_credential(
    state::AppState& app) {
  using K = transcription::CredentialFailureKind;
  auto client = api::api_client_from_state(app);
  auto c = api::fetch_stt_credential(client, false, false);
  if (!c) {
    switch (c.error()) {
      case api::SttCredentialFailure::Unreachable: return std::unexpected(K::Network);
      case api::SttCredentialFailure::Refused: return std::unexpected(K::Denied);
      case api::SttCredentialFailure::Busy: return std::unexpected(K::ServerError);
      case api::SttCredentialFailure::AccountBlocked: return std::unexpected(K::AccountBlocked);
    }
    // Reached only by a value outside the named ones; it is treated like an unreachable service.
    return std::unexpected(K::Network);
  }
  transcription::SttCredential out;
  out.provider = c->provider == api::SttProvider::AssemblyAI ? transcription::SttCredential::Provider::AssemblyAI
                                                              : transcription::SttCredential::Provider::Deepgram;
  out.token = std::move(c->token);
  out.allow_training = c->allow_training;
  return out;
}

void fetch_fallback_credential(state::AppState& app, const std::shared_ptr<HandoverSlot>& slot, uint64_t generation,
                               const CredentialFetch& fetch, const LogSink& log) {
  // An empty function selects the real cloud request. Either way this can block, so the session
  // may have changed by the time it answers, which is why the generation is compared afterwards.
  auto answer = fetch ? fetch() : cloud_fallback_credential(app);
  if (!answer) {
    log("info", "Running behind, and the cloud is not available: " +
                    std::string(transcription::credential_failure_name(answer.error())));
    return;
  }
  // A stopped or replaced session is never handed over.
  if (transcription::session_generation(app).load() != generation) return;
  auto g = slot->credential.lock();
  if (!g) return;
  **g = std::move(*answer);
}

LocalRunOutcome run_local_session(LocalRunRequest req) {
  state::AppState& app = *req.app;
  const LogSink& log = req.hooks.log;
  // Buffered audio marks a hand-over start. Such a run gets no slot, so it cannot ask to be handed
  // over again, and it stays quiet while it loads.
  const bool live = !req.buffered.has_value();
  LOCAL_LAG_MS.store(-1);
  std::shared_ptr<HandoverSlot> slot = live ? std::make_shared<HandoverSlot>() : nullptr;
  if (!req.abort_token) req.abort_token = make_abort_token();
  LocalRunOutcome done;
  // Nothing is counted or registered yet, so this exit sets the token by hand and must stay above
  // the engine count.
  if (APP_QUITTING.load()) {
    req.abort_token->store(true);
    return done;
  }

  ENGINE_USERS.fetch_add(1);
  register_abort_token(req.abort_token);
  // Declared before the loop's options, context and watchdog, so it is destroyed after them, on
  // every return below.
  RunHold hold{req.abort_token, nullptr, nullptr, nullptr};

  auto& generation = transcription::session_generation(app);
  // False after Stop, after a newer session began, or while the program quits. It is asked again
  // after each slow step, since any of these can happen meanwhile.
  auto current = [&] { return req.running->load() && generation.load() == req.generation && !APP_QUITTING.load(); };
  // Moves the capture into the outcome so that the caller can go on with it elsewhere. The request
  // has no audio afterwards, so each use returns at once.
  auto fail = [&](std::string message) {
    log("error", "Cannot go on on this computer: " + message);
    LocalRunOutcome out;
    out.kind = LocalRunOutcome::Kind::Failed;
    out.message = std::move(message);
    out.audio = std::move(req.audio);
    return out;
  };

  // 4. A model that closed the program during an earlier start stays blocked.
  const std::string file_name = model_file_name(req.model_path);
  if (auto phrase = crash_note_stage(app, file_name)) {
    return fail("Transcribing on this computer closed Vantora the last time it started, " + *phrase +
                ". Choose Try again in Settings, Listening, or transcribe online.");
  }
  if (live) emit_local_stt_status(app, "starting", GETTING_READY);

  // 6.-8. The card.
  const auto load_start = std::chrono::steady_clock::now();
  const bool verdict = req.hooks.card_verdict ? req.hooks.card_verdict(app) : card_trial_verdict(app);
  // Stop during the card trial ends as Done, with no failure message; the hold sets the token.
  if (!current()) return done;
  const bool testing = read_local_stt_testing(app);
  // The pocketsphinx model (a manifest) is made for the processor, and a
  // whisper file streams there too: without a card either runs on the
  // processor. Any other model waits for a card unless a developer tests it.
  const bool processor_allowed = (live && testing) || may_run_on_processor(req.model_path);
  if (!verdict && !processor_allowed) return fail(CARD_NOT_IN_USE);

  // 9.-13. Loading under the watchdog.
  hold.guard = open_crash_guard(app, req.model_path);
  LoadStage stage;
  StallMark mark = std::make_shared<std::atomic<bool>>(false);
  const auto folder = models_folder(app);
  WatchdogActions actions;
  // The generation is copied because the request keeps changing; the app is held by reference and
  // must outlive the watchdog.
  actions.every_second = [&app, generation = req.generation, quiet = !live](uint32_t n) {
    return getting_ready_notice(app, generation, quiet, n);
  };
  if (verdict && folder) {
    actions.on_stall = [f = *folder, mark](const std::string& step) { card_stall_callback(f, mark, step); };
  }
  // From here until the session is open, each failing path stops the watchdog first, so that no
  // "getting ready" notice follows the failure.
  LoadingWatchdog watchdog(stage, std::move(actions), log);

  auto model = load_local_model(req.model_path, hold.guard.get(), stage, verdict, log);
  if (!model) {
    watchdog.stop();
    log("error", "Could not start here: " + model.error());
    return fail(COULD_NOT_START);
  }
  hold.model = *model;
  // A good card verdict does not prove that the model landed on the card, so the backend it really
  // uses is checked: a name beginning with "cpu", in any case, is refused.
  if (!processor_allowed && lower(model_backend(*hold.model).value_or("")).rfind("cpu", 0) == 0) {
    watchdog.stop();
    return fail(NO_CARD_TO_USE);
  }
  // From here on a crash is recorded as one while listening, not while loading.
  if (hold.guard) set_crash_stage(*hold.guard, "listen");
  auto streams = model_can_stream(*hold.model);
  if (!streams) {
    watchdog.stop();
    log("error", "Could not start here: " + streams.error());
    return fail(COULD_NOT_START);
  }
  set_load_stage(stage, "opening a session");
  log("info", "On-device STT: opening a session");
  auto session = open_session(hold.model);
  watchdog.stop();
  if (!session) {
    log("error", "Could not start here: " + session.error());
    return fail(COULD_NOT_START);
  }
  card_ready_after_stall(folder, verdict, mark, log);
  // Tied to the session before anything can run on it, so that setting the token can interrupt
  // engine work from another thread.
  set_abort_flag(**session, req.abort_token);
  hold.session = std::make_shared<SharedSession>();
  hold.session->session = std::move(*session);
  // The last check before the windows hear that the run has started.
  if (!current()) return done;

  // 16. The ready line.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();
  const std::string mode = *streams ? latency_log_name(req.latency) : "heard again every 1000 ms";
  log("info", fmt::format("On-device STT ready in {} s on {}, {}, audio {} Hz -> 16000 Hz", seconds_text(seconds),
                          describe_local_backend(*hold.model), mode, req.capture_rate));

  // 17.-18. The backlog and the announcement.
  const auto ports = transcription::ports(app);
  int64_t backlog_ms = 0, startup_backlog_ms = 0;
  std::deque<transcription::AudioChunk> queued;
  if (!live) {
    // A rate of zero would divide by zero below.
    const uint64_t rate = req.capture_rate == 0 ? 1 : req.capture_rate;
    uint64_t samples = 0;
    for (const auto& b : req.buffered->blocks) samples += b.size();
    const int64_t elapsed = static_cast<int64_t>(ports.clock->now_ms()) - req.buffered->instant_ms;
    // The audio's length plus the time since its newest block arrived: 144000 samples at 48000 Hz
    // are 3000 ms, and 500 ms of loading make 3500. A clock reading before that instant adds
    // nothing. The blocks must be counted before they are moved out.
    backlog_ms = static_cast<int64_t>(samples * 1000 / rate) + std::max<int64_t>(elapsed, 0);
    for (auto& b : req.buffered->blocks) queued.push_back(std::move(b));
    LOCAL_CATCHING_UP.store(true);
    ports.note_live_engine("on-device");
    transcription::speech_flags(app).run_epoch.fetch_add(1);
    transcription::emit_transcription_status(ports, "running");
    emit_status(app, {"offline", "local", TRANSCRIBING_HERE, std::string("network")});
  } else {
    transcription::emit_transcription_status(ports, "running");
    emit_local_stt_status(app, "offline", LISTENING_HERE);
    // 19. What was said while the engine got ready is heard, not thrown
    // away: a preacher may begin the moment Start answers. Only a load that
    // took longer than STARTUP_KEEP_MS leaves its oldest part out.
    if (req.audio) {
      const uint64_t rate = req.capture_rate == 0 ? 1 : req.capture_rate;
      uint64_t samples = 0;
      while (auto b = req.audio->try_recv()) {
        samples += b->size();
        queued.push_back(std::move(*b));
      }
      const uint64_t keep = rate * STARTUP_KEEP_MS / 1000;
      // Drops whole blocks from the oldest end. With a 10 s keep at 48 kHz, 1500 blocks of 480
      // samples shrink to 1000, and the backlog becomes 10000 ms.
      while (samples > keep && !queued.empty()) {
        samples -= queued.front().size();
        queued.pop_front();
      }
      startup_backlog_ms = static_cast<int64_t>(samples * 1000 / rate);
    }
  }

  // 20. The loop.
  LocalRunOptions options;
  options.session = hold.session;
  options.latency = static_cast<uint8_t>(req.latency);
  if (!*streams) {
    options.kind = LocalRunOptions::Kind::Windowed;
    options.carry = std::make_shared<WindowCarry>();
  }
  LocalLoopContext ctx;
  ctx.publish = {&app, req.running, req.generation};
  // The loop may let the guard go early, once enough audio has been fed.
  ctx.crash_guard = std::move(hold.guard);
  ctx.slot = slot;
  if (slot) {
    // The loop must not wait for the cloud, so the fetch runs on the blocking pool and answers
    // through the slot. The slot is shared by value and stays valid if the run ends first; the
    // generation lets a late answer be dropped.
    ctx.request_cloud_handover = [&app, slot, gen = req.generation, fetch = req.hooks.fetch_credential] {
      if (fetch) return fetch(slot, gen);
      base::global_runtime().spawn_blocking([&app, slot, gen] { fetch_fallback_credential(app, slot, gen); });
    };
  }
  LoopInputs in;
  in.options = &options;
  if (*streams) {
    in.open = req.hooks.open_stream ? req.hooks.open_stream : StreamOpener(open_local_stream);
    in.step = take_larger_step;
  } else {
    in.open = open_window_recognizer;
    // A windowed run has no larger step to move to when it falls behind.
    in.step = [](LocalRunOptions&) { return false; };
  }
  in.capture_rate = req.capture_rate;
  in.backlog_ms = backlog_ms;
  in.startup_backlog_ms = startup_backlog_ms;
  in.queued = std::move(queued);
  // Only lent to the loop: the request keeps the receiver so that a failure or hand-over can
  // return it.
  in.audio = req.audio.get();
  in.paused = req.paused;
  in.clock = req.hooks.clock;
  in.log = log;
  auto failed = local_listen_loop(std::move(in), ctx);
  // The loop may have kept the guard (less than 4 s fed); let it go here.
  ctx.crash_guard.reset();

  // 21. After the loop.
  if (!current()) {
    req.abort_token->store(true);
    if (!req.running->load() && !APP_QUITTING.load()) emit_struggle_advice(app);
    return done;
  }
  // Cleared only after the check above, since a newer run may have set it for itself.
  LOCAL_CATCHING_UP.store(false);
  // A failure outranks a credential that is already waiting in the slot.
  if (failed) return fail(*failed);
  if (slot) {
    // Running stays true and no "stopped" is sent, so for the windows the transcription simply
    // goes on. The capture goes along with the lag reached.
    if (auto credential = take_fallback_credential(*slot)) {
      LocalRunOutcome out;
      out.kind = LocalRunOutcome::Kind::HandOver;
      out.credential = std::move(*credential);
      out.audio = std::move(req.audio);
      out.lag_ms = LOCAL_LAG_MS.load();
      return out;
    }
  }
  // The audio ended.
  req.abort_token->store(true);
  emit_struggle_advice(app);
  // Compared once more, because a new session may have begun since the last check and must not be
  // reported as stopped.
  if (generation.load() == req.generation) {
    req.running->store(false);
    transcription::emit_transcription_status(ports, "stopped");
  }
  return done;
}

}  // namespace vantora::transcription_local
