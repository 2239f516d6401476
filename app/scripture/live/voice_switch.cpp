#include "app/scripture/live/voice_switch.h"

#include <fmt/format.h>

#include "app/scripture/live/engine.h"
#include "app/scripture/live/translation_detector.h"
#include "app/state/app_state.h"

namespace vantora::scripture {

VANTORA_RECORD(TranslationSwitch) {
  static const records::RecordDesc<TranslationSwitch> d("TranslationSwitch", {
      records::field<&TranslationSwitch::to>("to"),
      records::field<&TranslationSwitch::show>("show"),
  });
  return d;
}

void apply_voice_translation_switch(state::AppState& state, std::string_view text, bool is_final) {
  LiveState& live = live_state(state);
  if (!live.auto_display.load()) return;
  std::optional<std::string> shown;
  if (auto d = live.display()) {
    if (auto v = d->verse()) shown = v->translation;
    else if (auto p = d->parked_verse()) shown = p->translation;
  }
  const int64_t unix_now = live.clock()->unix_ms();
  const uint64_t now = unix_now > 0 ? static_cast<uint64_t>(unix_now) : 0;
  std::optional<std::string> code;
  std::optional<std::string> show;
  {
    auto g = state.sub_state<TranslationDetector>().lock();
    if (!g) return;
    TranslationDetector& d = **g;
    d.shown_translation = shown;
    code = is_final ? detect_translation_switch_final(d, text, now) : detect_translation_switch_interim(d, text, now);
    show = std::move(d.show_translation);
    d.show_translation.reset();
  }
  if (!code) return;
  if (auto g = state.sub_state<ScriptureEngine>().lock()) (*g)->translation = *code;
  if (auto related = live.related()) related->translation_changed(*code);
  live.log("token", fmt::format("Voice-switched translation to {} on \"{}\"", *code, last_words_for_log(text)));
  live.emit("translation_auto_detected", records::to_json(TranslationSwitch{*code, std::move(show)}));
}

Result<void> set_current_translation(state::AppState& state, const std::string& code) {
  {
    auto g = state.sub_state<ScriptureEngine>().lock();
    if (!g) return fail(AppError::msg("scripture engine lock poisoned"));
    (*g)->translation = code;
  }
  if (auto g = state.sub_state<TranslationDetector>().lock()) (*g)->current = code;
  if (auto related = live_state(state).related()) related->translation_changed(code);
  return {};
}

void register_translation_detector(state::AppState& state) {
  state.set_imported_bibles_listener([](state::AppState& s, const std::vector<bible::ImportedTranslation>& list) {
    std::vector<ImportedTranslationName> names;
    for (const auto& t : list) names.push_back({t.code, t.full_name, t.abbreviation});
    if (auto g = s.sub_state<TranslationDetector>().lock()) set_imported_translations(**g, names);
  });
}

}  // namespace vantora::scripture
