#include "app/shell/system/keep_awake.h"

#include "app/shell/log.h"

namespace vantora {

std::string_view keep_awake_label(KeepAwakeReason reason) {
  switch (reason) {
    case KeepAwakeReason::StreamingOrRecording: return "streaming or recording";
    case KeepAwakeReason::TranscriptionCapture: return "transcription";
    case KeepAwakeReason::Projector: return "the projector";
    case KeepAwakeReason::NdiFeed: return "the NDI feed";
  }
  return "unknown";
}

KeepAwake::KeepAwake(std::shared_ptr<platform::KeepAwakeBackend> backend)
    : backend_(std::move(backend)), state_("keep-awake") {}

void KeepAwake::set(KeepAwakeReason reason, bool on) {
  if (reason == KeepAwakeReason::StreamingOrRecording) broadcast_live_.store(on);
  auto guard = state_.lock();
  if (!guard) return;
  State& s = **guard;
  bool* flag = nullptr;
  switch (reason) {
    case KeepAwakeReason::StreamingOrRecording: flag = &s.streaming_or_recording; break;
    case KeepAwakeReason::Projector: flag = &s.projector; break;
    case KeepAwakeReason::NdiFeed: flag = &s.ndi_feed; break;
    case KeepAwakeReason::TranscriptionCapture:
      if (on) {
        ++s.transcription_holders;
      } else if (s.transcription_holders > 0) {
        --s.transcription_holders;
      }
      break;
  }
  if (flag) {
    if (on && *flag) return;
    *flag = on;
  }

  if (s.active() && !s.request) {
    auto held = backend_->inhibit("Vantora", "Vantora is live");
    if (held) {
      s.request = std::move(*held);
      write_diag_log("app", "Screen kept awake (" + std::string(keep_awake_label(reason)) + ")", "info");
    } else if (held.error().stage == platform::InhibitStage::Connect) {
      write_diag_log("app", "logind cannot be reached (" + held.error().message + "): the screen may sleep", "warn");
    } else {
      write_diag_log("app", "logind refused to keep the screen awake (" + held.error().message + "): the screen may sleep",
                     "warn");
    }
  } else if (!s.active() && s.request) {
    s.request.reset();
    write_diag_log("app", "Screen may sleep again", "info");
  }
}

void KeepAwake::release() {
  auto guard = state_.lock();
  if (!guard) return;
  State& s = **guard;
  s.transcription_holders = 0;
  s.streaming_or_recording = s.projector = s.ndi_feed = false;
  s.request.reset();
}

bool KeepAwake::keep_awake_switch() {
  auto guard = state_.lock();
  return guard && (*guard)->streaming_or_recording;
}

bool KeepAwake::is_kept_awake() {
  auto guard = state_.lock();
  return guard && ((*guard)->streaming_or_recording || (*guard)->transcription_holders > 0);
}

bool KeepAwake::holds_request() {
  auto guard = state_.lock();
  return guard && (*guard)->request != nullptr;
}

KeepAwake& process_keep_awake() {
  static KeepAwake* keep = new KeepAwake(platform::logind_keep_awake());  // lives until exit
  return *keep;
}

void set_keep_awake(KeepAwakeReason reason, bool on) { process_keep_awake().set(reason, on); }
void release_keep_awake() { process_keep_awake().release(); }
bool keep_awake_switch() { return process_keep_awake().keep_awake_switch(); }
bool is_kept_awake() { return process_keep_awake().is_kept_awake(); }
bool broadcast_live() { return process_keep_awake().broadcast_live(); }

}  // namespace vantora
