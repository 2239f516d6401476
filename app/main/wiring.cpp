#include "app/main/wiring.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/display/display.h"
#include "app/display/frames.h"
#include "app/overlay/overlay.h"
#include "app/records/json.h"
#include "app/scripture/live/live_state.h"
#include "app/scripture/live/voice_switch.h"
#include "app/state/app_state.h"

namespace vantora::app_main {

using records::Json;
using scripture::VerseResult;

namespace {

class AppEvents : public scripture::LiveEvents {
 public:
  explicit AppEvents(framework::AppHandle app) : app_(app) {}
  void emit(std::string_view event, const std::string& payload_json) override {
    auto payload = records::Json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) return;
    app_.emit(std::string(event), payload);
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
    s.verse = d->verse ? display::serialize_verse_display(*d->verse) : Json(nullptr);
    s.lyric = d->lyric ? display::serialize_lyric_frame(*d->lyric) : Json(nullptr);
    for (const auto& [a, b] : d->highlights) s.highlights.push_back({a, b});
    return s;
  });
}

}  // namespace vantora::app_main
