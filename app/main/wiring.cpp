#include "app/main/wiring.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/account.h"
#include "app/api/client.h"
#include "app/api/health.h"
#include "app/api/requests.h"
#include "app/broadcast/encoded.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/capture/browser/browser.h"
#include "app/display/display.h"
#include "app/main/browser_args.h"
#include "app/main/lifecycle.h"
#include "app/presentations/editor.h"
#include "app/presentations/windows.h"
#include "app/display/frames.h"
#include "app/data_home/securing.h"
#include "app/history/access.h"
#include "app/overlay/overlay.h"
#include "app/overlay/remote.h"
#include "app/vcam/control.h"
#include "app/broadcast/active.h"
#include "app/records/json.h"
#include "app/records/json_check.h"
#include "app/related/operator.h"
#include "app/related/thread.h"
#include "app/scripture/live/feed.h"
#include "app/scripture/live/holds.h"
#include "app/scripture/live/live_state.h"
#include "app/scripture/live/translation_detector.h"
#include "app/scripture/live/voice_switch.h"
#include "app/scripture/live/engine.h"
#include "app/state/app_state.h"
#include "app/transcription/local/loading.h"
#include "app/transcription/local/model_download.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/readiness.h"
#include "app/transcription/local/speed_test.h"
#include "app/transcription/local/session.h"
#include "app/transcription/download.h"
#include "app/transcription/services.h"

namespace vantora::app_main {

using records::Json;
using scripture::VerseResult;

namespace {

// A payload is the records writer's text and goes out byte for byte; text
// that is not JSON is dropped rather than sent half-made.
void emit_payload_text(framework::AppHandle& app, std::string_view event, const std::string& payload_json) {
  if (!records::is_json(payload_json)) return;
  app.emit_json(std::string(event), payload_json);
}

class AppEvents : public scripture::LiveEvents {
 public:
  explicit AppEvents(framework::AppHandle app) : app_(app) {}
  void emit(std::string_view event, const std::string& payload_json) override {
    emit_payload_text(app_, event, payload_json);
  }
  void emit_well_formed(std::string_view event, const std::string& payload_json) override {
    app_.emit_json(std::string(event), payload_json);
  }

 private:
  framework::AppHandle app_;
};

class AppDisplay : public scripture::DisplayPort {
 public:
  AppDisplay(framework::AppHandle app, state::AppState& state) : app_(app), state_(state) {}
  std::optional<VerseResult> verse() override {
    auto s = display::display_snapshot(state_);
    return s ? s->verse : std::nullopt;
  }
  std::optional<VerseResult> parked_verse() override {
    auto s = display::display_snapshot(state_);
    return s ? s->parked_verse : std::nullopt;
  }
  Result<bool> show(const VerseResult& verse, scripture::ShowCondition condition) override {
    return display::show_verse_on_display(app_, state_, verse,
                                          condition == scripture::ShowCondition::IfSameReference
                                              ? display::ShowCondition::if_same_reference()
                                              : display::ShowCondition::always());
  }

 private:
  framework::AppHandle app_;
  state::AppState& state_;
};

// Live detection's side of the related-verses engine: transcript items go
// to its thread, a shown verse leaves its list (sent while the engine lock is
// held), session starts empty its mailbox, translation changes reach it.
class AppRelated : public scripture::RelatedPort {
 public:
  AppRelated(framework::AppHandle app, state::AppState& state) : app_(app), state_(state) {}
  void queue_text(const std::string& text, bool is_final) override {
    related::queue_related_text(state_, text, is_final);
  }
  void verse_shown(const std::string& book, int64_t chapter, int64_t verse) override {
    related::suppress_shown_related_verse(state_, book, chapter, verse, related_emitter(app_));
  }
  void clear_queue() override { related::clear_related_queue(state_); }
  void translation_changed(const std::string& code) override { related::related_translation_changed(state_, code); }

 private:
  framework::AppHandle app_;
  state::AppState& state_;
};

history::ReferenceMark reference_mark(const scripture::ScriptureReference& r, std::string_view translation) {
  return {r.book, r.chapter, r.verseStart, r.verseEnd, std::string(translation), r.raw};
}

// Live detection's side of the transcript history; its callers drop errors.
class TranscriptHistory : public scripture::LiveHistory {
 public:
  void add_item(const scripture::TranscriptItem& item) override {
    history::HistoryItem h;
    h.text = item.text;
    for (const auto& w : item.words) h.words.push_back({w.text, w.start_ms, w.end_ms});
    h.source = item.source;
    h.timestamp_ms = static_cast<int64_t>(item.timestamp);
    h.is_final = item.is_final;
    h.run_generation = item.generation;
    (void)history::history_add_segment(h);
  }
  void remember_detected(const VerseResult& r) override {
    (void)history::history_remember_detected_reference(r.id, r.reference.book, r.reference.chapter,
                                                       r.reference.verseStart);
    // Every verse the operator was shown belongs to the session's record,
    // also one shown from interim words that no final repeats (the final's
    // own record of the same verse finds this one and adds nothing).
    if (!r.suggestOnly.value_or(false))
      (void)history::history_record_scripture(reference_mark(r.reference, r.translation));
  }
  void record(const scripture::ScriptureReference& reference, std::string_view translation) override {
    (void)history::history_record_scripture(reference_mark(reference, translation));
  }
  void mark_displayed(const VerseResult& verse, std::string_view translation) override {
    (void)history::history_mark_scripture_displayed(reference_mark(verse.reference, translation));
  }
  Result<uint64_t> remove_mark(std::string_view id, const VerseResult& verse) override {
    auto n = history::history_remove_scripture_mark(id, verse.reference.book, verse.reference.chapter,
                                                    verse.reference.verseStart, verse.reference.verseEnd);
    if (!n) return fail(std::move(n).error());
    return static_cast<uint64_t>(*n);
  }
};

// The transcription's Start and Stop open and end the history's session.
class TranscriptSessions : public transcription::HistorySessions {
 public:
  void create_session(const std::optional<std::string>& stt_mode, uint64_t run_generation) override {
    (void)history::history_create_session(stt_mode, run_generation);
  }
  void end_session() override { (void)history::history_end_session(); }
};

// An on-device run is decoding the microphone: only then does its lag say
// how far behind the transcript is (the value stays after the run ends).
std::atomic<bool> local_run_live{false};

// The on-device engine as transcription reaches it: the session driver, the
// model download, the speed test and the readiness checks of this
// computer's engine.
class LocalEngine final : public transcription::OnDeviceEngine {
 public:
  explicit LocalEngine(state::AppState* state) : state_(state) {}

  transcription::LocalOutcome run_local_session(transcription::LocalRunInputs run) override {
    namespace tl = transcription_local;
    tl::LocalRunRequest req;
    req.app = run.state;
    req.model_path = run.params.model_path;
    req.audio = std::move(run.audio);
    if (run.carried) {
      tl::BufferedAudio b;
      b.blocks = std::move(run.carried->audio);
      b.instant_ms = run.carried->audio_end;
      req.buffered = std::move(b);
    }
    req.paused = run.paused;
    req.running = run.running;
    req.capture_rate = run.sample_rate;
    req.generation = run.generation;
    req.latency = static_cast<tl::LocalSttLatency>(std::min<uint8_t>(run.params.latency_preset, 3));
    local_run_live.store(true);
    struct RunOver {
      ~RunOver() { local_run_live.store(false); }
    } run_over;
    auto out = tl::run_local_session(std::move(req));
    const int64_t lag = tl::LOCAL_LAG_MS.load();
    transcription::speech_flags(*state_).on_device_lag_ms.store(lag < 0 ? UINT64_MAX : static_cast<uint64_t>(lag));
    transcription::LocalOutcome end;
    using K = transcription::LocalOutcome::Kind;
    end.kind = out.kind == tl::LocalRunOutcome::Kind::Done       ? K::Ended
               : out.kind == tl::LocalRunOutcome::Kind::HandOver ? K::FallBehind
                                                                 : K::CouldNotGoOn;
    end.audio = std::move(out.audio);
    end.credential = std::move(out.credential);
    end.lag_ms = out.lag_ms > 0 ? static_cast<uint64_t>(out.lag_ms) : 0;
    end.reason = std::move(out.message);
    return end;
  }
  void preload_local_model() override { transcription_local::preload_local_model(*state_); }
  std::expected<void, std::string> download_local_model(bool sonel) override {
    transcription_local::ModelDownloadDeps deps;
    deps.test_follows = true;  // its last event comes after the speed test
    return transcription_local::download_local_model(*state_, sonel, deps);
  }
  std::optional<std::string> model_to_test(bool larger) override {
    auto file = transcription_local::model_to_test(*state_, larger);
    if (!file) return std::nullopt;
    return file->string();
  }
  bool shipped_engine_stays(const std::string& model_path) override {
    auto whisper = transcription_local::whisper_model_file(*state_);
    auto shipped = transcription_local::shipped_model_manifest();
    return whisper && std::filesystem::path(model_path) == *whisper && shipped &&
           transcription_local::is_present_sphinx_model(*shipped);
  }
  std::expected<void, std::string> use_model_file(const std::string& path) override {
    return transcription_local::use_model_file(*state_, path);
  }
  void cancel_download() override { transcription_local::cancel_model_download(); }
  void model_work_done(const std::optional<std::string>& error) override {
    transcription_local::finish_model_progress(*state_, error);
  }
  std::expected<transcription::SpeedProbe, std::string> speed_test(const std::string& model_path) override {
    return transcription_local::speed_test_task(*state_, model_path);
  }
  std::string engine_version() override { return transcription_local::engine_version().value_or(""); }
  bool speed_test_due() override { return transcription_local::speed_test_due(*state_); }
  bool usable_now() override { return transcription_local::local_stt_usable_now(*state_); }
  bool model_loading() override { return transcription_local::MODEL_LOAD_BUSY.load(); }
  std::optional<std::string> crash_note_stage(const std::string& model_path) override {
    return transcription_local::crash_note_stage(*state_,
                                                 std::filesystem::path(model_path).filename().string());
  }

 private:
  state::AppState* state_;
};

}  // namespace

related::RelatedEmit related_emitter(framework::AppHandle app) {
  return [app](const std::string& list_json) mutable { emit_payload_text(app, "related_verses_update", list_json); };
}

void install_live_detection(framework::AppHandle app, state::AppState& state) {
  auto& live = scripture::live_state(state);
  live.set_events(std::make_shared<AppEvents>(app));
  related::related_runtime(state).set_emit(related_emitter(app));
  live.set_related(std::make_shared<AppRelated>(app, state));
  live.set_display(std::make_shared<AppDisplay>(app, state));
  live.set_history(std::make_shared<TranscriptHistory>());
  live.set_engine_backlog([] {
    return local_run_live.load() ? std::max<int64_t>(transcription_local::LOCAL_LAG_MS.load(), 0) : 0;
  });
  scripture::register_translation_detector(state);
  auto hooks = display::display_hooks(state);
  hooks.note_manual_display = [&state] { scripture::note_manual_display(state); };
  display::set_display_hooks(state, std::move(hooks));
}

void connect_overlay_display_source(state::AppState& state) {
  state::AppState* st = &state;
  overlay::overlay_set_display_source([st]() -> std::optional<overlay::OverlayDisplaySnapshot> {
    auto d = display::display_snapshot(*st);
    if (!d) return std::nullopt;
    overlay::OverlayDisplaySnapshot s;
    s.mode = d->mode;
    // Black takes the overlay's content away too.
    s.verse = d->verse && !d->black ? display::serialize_verse_display(*d->verse) : Json(nullptr);
    s.lyric = d->lyric && !d->black ? display::serialize_lyric_frame(*d->lyric) : Json(nullptr);
    for (const auto& [a, b] : d->highlights) s.highlights.push_back({a, b});
    return s;
  });
}

namespace {

transcription::CredentialFailureKind failure_kind(api::SttCredentialFailure f) {
  using K = transcription::CredentialFailureKind;
  switch (f) {
    case api::SttCredentialFailure::Unreachable: return K::Network;
    case api::SttCredentialFailure::Refused: return K::Denied;
    case api::SttCredentialFailure::Busy: return K::ServerError;
    case api::SttCredentialFailure::AccountBlocked: return K::AccountBlocked;
  }
  return K::Denied;
}

// The speech side's view of the cloud service: the health probe, the
// short-lived speech credential and the speed report, each through a client
// made for the state's data folder at the moment of the call.
class ApiCloudAccess final : public transcription::CloudAccess {
 public:
  explicit ApiCloudAccess(state::AppState* state) : state_(state) {}
  bool probe_backend(uint32_t tries) override { return api::probe_backend(api::api_client_from_state(*state_), tries); }
  bool signed_in() override { return api::api_client_from_state(*state_).ctx().sign_in.load_auth_data().is_sign_in(); }
  std::expected<transcription::SttCredential, transcription::CredentialFailure> fetch_stt_credential(
      bool renew, bool avoid_assemblyai) override {
    auto answer = api::fetch_stt_credential(api::api_client_from_state(*state_), renew, avoid_assemblyai);
    if (!answer) return std::unexpected(transcription::CredentialFailure{failure_kind(answer.error()), std::nullopt});
    transcription::SttCredential c;
    c.provider = answer->provider == api::SttProvider::AssemblyAI ? transcription::SttCredential::Provider::AssemblyAI
                                                                  : transcription::SttCredential::Provider::Deepgram;
    c.token = std::move(answer->token);
    c.allow_training = answer->allow_training;
    return c;
  }
  void send_speed_report(const std::string& body_json, int64_t limit_ms) override {
    api::ApiRequest r;
    r.method = "POST";
    r.path = transcription::SPEED_REPORT_PATH;
    r.body = body_json;
    r.answer_within = std::chrono::milliseconds(limit_ms);
    (void)api::send_core(api::api_client_from_state(*state_), r);  // its outcome changes nothing
  }

 private:
  state::AppState* state_;
};

}  // namespace

void install_transcription(framework::AppHandle app, state::AppState& state) {
  transcription::TranscriptionPorts p;
  p.emit = [app](const std::string& event, const std::string& payload_json) mutable {
    emit_payload_text(app, event, payload_json);
  };
  state::AppState* st = &state;
  p.prepare_live_session = [st] {
    // From the first Start of the run on, the background model work stays idle.
    int64_t zero = 0;
    transcription_local::LIVE_RUN_STARTED_MS.compare_exchange_strong(zero, static_cast<int64_t>(transcription::now_unix_ms(*st) | 1));
    scripture::flush_held_from_last_session(*st);
    scripture::reset_live_session(*st);
    if (auto d = st->sub_state<scripture::TranslationDetector>().lock()) scripture::clear_translation_pending(**d);
  };
  p.session_generation = &scripture::live_state(state).session_generation;
  // Published items go to the scripture-detection thread, as a script's
  // {"transcript": ...} lines do.
  p.publish = [st](transcription::PublishedItem i) {
    scripture::TranscriptItem item;
    item.text = std::move(i.text);
    for (auto& w : i.words)
      item.words.push_back({std::move(w.text), static_cast<int64_t>(w.start_ms), static_cast<int64_t>(w.end_ms)});
    item.source = std::move(i.source);
    item.timestamp = i.timestamp;
    item.run_epoch = i.run_epoch;
    item.generation = i.generation;
    item.is_final = i.is_final;
    item.late = i.late;
    item.speaker_quiet_ms = i.speaker_quiet_ms;
    scripture::send_transcript_item(*st, std::move(item));
  };
  p.note_live_engine = [st](const std::string& engine) { scripture::note_live_engine(*st, engine); };
  p.cloud = std::make_shared<ApiCloudAccess>(st);
  // A sign-out the server asked for during the service, applied as the run ends.
  p.sign_out_revoked_session = [st] { api::sign_out_revoked_session(*st, api::process_cloud_context()); };
  // A data-home switch the pass could not make while the service was live.
  p.run_ended = [] { data_home::run_pending_data_switch(); };
  p.history = std::make_shared<TranscriptSessions>();
  p.on_device = std::make_shared<LocalEngine>(st);
  p.present_local_model = [st](bool larger) -> std::optional<std::string> {
    auto file = transcription_local::present_model_file(*st, larger);
    if (!file) return std::nullopt;
    return file->string();
  };
  transcription::set_transcription_ports(state, std::move(p));
}

void install_presentation_windows() {
  // The guard is handed the handle of the run that asks, never a kept one.
  set_presentation_editor_quit_check([](framework::AppHandle& running) {
    return presentations::editor_state().on_close_requested(*presentations::app_editor_windows(running));
  });
  presentations::set_window_browser_args([] { return std::vector<std::string>{webview_browser_args()}; });
}

void install_close_question_outputs(state::AppState& state) {
  auto hooks = display::display_hooks(state);
  hooks.running_outputs = [] {
    std::vector<std::string> running;
    if (vcam::vcam_running()) running.emplace_back("the virtual camera");
    if (overlay::overlay_status()) running.emplace_back("the web overlay");
    if (overlay::remote_url()) running.emplace_back("the web remote");
    if (auto streams = broadcast_rtmp::stream_registry().active.lock(); streams && !(*streams)->empty()) {
      running.emplace_back("the stream");
    }
    if (!broadcast::active_recording_paths().empty()) running.emplace_back("the recording");
    return running;
  };
  display::set_display_hooks(state, std::move(hooks));
}

void install_stream_recording() {
  auto& registry = broadcast_rtmp::stream_registry();
  registry.set_recording_sink([](uint8_t kind, uint64_t ts_us, bool key, std::span<const uint8_t> bytes) {
    return broadcast::unified_recording_push(static_cast<broadcast::MediaChunkKind>(kind), ts_us, key, bytes);
  });
  broadcast::set_stream_config_source([&registry] {
    broadcast_rtmp::ConfigRecords records = *registry.config_records.lock_ignoring_poison();
    auto copy = [](const auto& record) {
      return record ? std::optional<broadcast::fmp4::Bytes>(*record) : std::nullopt;
    };
    return std::pair{copy(records.video), copy(records.audio)};
  });
}

void install_browser_selection(state::AppState& state) {
  browser::set_selection_display([&state](framework::AppHandle& app, const std::string& text) {
    browser::SelectionOutcome out;
    auto found = state::with_bible_db_and<scripture::ScriptureEngine>(
        state, [&](bible::BibleDb& db, scripture::ScriptureEngine& engine) {
          // A selection that names no verse is no invalid reference of the live engine.
          const size_t invalid_before = engine.invalid_references.size();
          auto verse = scripture::lookup_first_reference(engine, db, text, true);
          engine.invalid_references.resize(invalid_before);
          return verse;
        });
    if (!found || !*found) return out;
    scripture::VerseResult verse = std::move(**found);
    scripture::complete_verse_result(state, verse);
    out.label = fmt::format("{} {}:{}", verse.reference.book, verse.reference.chapter, verse.reference.verseStart);
    auto shown = display::show_verse_on_display(app, state, verse, display::ShowCondition::always());
    out.kind = shown && *shown ? browser::SelectionOutcome::Kind::Shown : browser::SelectionOutcome::Kind::NotShown;
    return out;
  });
}

}  // namespace vantora::app_main
