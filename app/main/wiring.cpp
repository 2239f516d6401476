#include "app/main/wiring.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/display/display.h"
#include "app/display/frames.h"
#include "app/overlay/overlay.h"
#include "app/records/json.h"
#include "app/scripture/live/feed.h"
#include "app/scripture/live/holds.h"
#include "app/scripture/live/live_state.h"
#include "app/scripture/live/translation_detector.h"
#include "app/scripture/live/voice_switch.h"
#include "app/state/app_state.h"
#include "app/transcription/local/loading.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/session.h"
#include "app/transcription/services.h"

namespace vantora::app_main {

using records::Json;
using scripture::VerseResult;

namespace {

// A payload is the records writer's text and goes out byte for byte; text
// that is not JSON is dropped rather than sent half-made.
void emit_payload_text(framework::AppHandle& app, std::string_view event, const std::string& payload_json) {
  if (!records::Json::accept(payload_json)) return;
  app.emit_json(std::string(event), payload_json);
}

class AppEvents : public scripture::LiveEvents {
 public:
  explicit AppEvents(framework::AppHandle app) : app_(app) {}
  void emit(std::string_view event, const std::string& payload_json) override {
    emit_payload_text(app_, event, payload_json);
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

// An on-device stint of a run, as the transcription engine hands it over.
transcription::LocalRunEnd run_on_device(transcription::LocalRunStart start) {
  transcription_local::LocalRunRequest req;
  req.app = start.state;
  req.model_path = start.params.model_path;
  req.audio = std::move(start.audio);
  if (start.buffered) {
    transcription_local::BufferedAudio b;
    b.blocks = std::move(start.buffered->audio);
    b.instant_ms = start.buffered->audio_end;
    req.buffered = std::move(b);
  }
  req.paused = start.paused;
  req.running = start.running;
  req.capture_rate = start.sample_rate;
  req.generation = start.generation;
  req.latency = static_cast<transcription_local::LocalSttLatency>(std::min<uint8_t>(start.params.latency_preset, 3));
  auto out = transcription_local::run_local_session(std::move(req));
  using Out = transcription_local::LocalRunOutcome::Kind;
  using End = transcription::LocalRunEnd::Kind;
  transcription::LocalRunEnd end;
  end.kind = out.kind == Out::Done ? End::Done : out.kind == Out::HandOver ? End::HandOver : End::Failed;
  end.credential = std::move(out.credential);
  end.audio = std::move(out.audio);
  end.lag_ms = out.lag_ms;
  end.message = std::move(out.message);
  return end;
}

}  // namespace

void install_live_detection(framework::AppHandle app, state::AppState& state) {
  auto& live = scripture::live_state(state);
  live.set_events(std::make_shared<AppEvents>(app));
  live.set_display(std::make_shared<AppDisplay>(app, state));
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
    scripture::send_transcript_item(*st, std::move(item));
  };
  p.note_live_engine = [st](const std::string& engine) { scripture::note_live_engine(*st, engine); };
  p.local_runner = run_on_device;
  p.present_local_model = [st](bool larger) -> std::optional<std::string> {
    auto file = transcription_local::present_model_file(*st, larger);
    if (!file) return std::nullopt;
    return file->string();
  };
  transcription::set_transcription_ports(state, std::move(p));
}

}  // namespace vantora::app_main
