#include "app/main/transcription_wiring.h"

#include "app/records/json.h"
#include "app/scripture/live/holds.h"
#include "app/scripture/live/live_state.h"
#include "app/scripture/live/translation_detector.h"
#include "app/state/app_state.h"
#include "app/transcription/services.h"

namespace vantora::app_main {

void install_transcription(framework::AppHandle app, state::AppState& state) {
  transcription::TranscriptionPorts p;
  p.emit = [app](const std::string& event, const std::string& payload_json) mutable {
    auto payload = records::Json::parse(payload_json, nullptr, false);
    if (!payload.is_discarded()) app.emit(event, payload);
  };
  state::AppState* st = &state;
  p.prepare_live_session = [st] {
    scripture::flush_held_from_last_session(*st);
    scripture::reset_live_session(*st);
    if (auto d = st->sub_state<scripture::TranslationDetector>().lock()) scripture::clear_translation_pending(**d);
  };
  p.session_generation = &scripture::live_state(state).session_generation;
  transcription::set_transcription_ports(state, std::move(p));
}

}  // namespace vantora::app_main
