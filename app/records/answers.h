#pragma once
// Small answer records whose form the command layer fixes; the modules
// that own their data fill them.
#include <cstdint>
#include <optional>
#include <string>

#include "app/records/record.h"

namespace vantora::records {

// `app_whats_new`: the version and its notes.
struct WhatsNew {
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const WhatsNew&) const = default;
};
VANTORA_RECORD(WhatsNew);

// `web_page_bar_state`: the web-page source a window belongs to; a zoom that
// is not finite is written as null.
struct WebPageBarState {
  std::string sourceId;
  double zoom = 1.0;
  uint64_t seq = 0;
  bool operator==(const WebPageBarState&) const = default;
};
VANTORA_RECORD(WebPageBarState);

// The virtual camera's states as the page knows them, by value 0 to 10.
enum class VirtualCameraState : uint8_t {
  Unsupported,
  OsTooOld,
  NotInBuild,
  NeedsApplicationsFolder,
  NeedsSetup,
  SettingUp,
  AwaitingApproval,
  Failed,
  NeedsRestart,
  NeedsMacRestart,
  Ready,
};
VANTORA_TEXT_ENUM(VirtualCameraState) {
  using S = VirtualCameraState;
  static constexpr EnumText<S> t[] = {
      {S::Unsupported, "unsupported"},
      {S::OsTooOld, "os_too_old"},
      {S::NotInBuild, "not_in_build"},
      {S::NeedsApplicationsFolder, "needs_applications_folder"},
      {S::NeedsSetup, "needs_setup"},
      {S::SettingUp, "setting_up"},
      {S::AwaitingApproval, "awaiting_approval"},
      {S::Failed, "failed"},
      {S::NeedsRestart, "needs_restart"},
      {S::NeedsMacRestart, "needs_mac_restart"},
      {S::Ready, "ready"},
  };
  return t;
}

// `vcam_status`.
struct VirtualCameraStatus {
  VirtualCameraState state = VirtualCameraState::Unsupported;
  bool running = false;
  std::optional<std::string> message;
  uint32_t osMajor = 0;
  bool operator==(const VirtualCameraStatus&) const = default;
};
VANTORA_RECORD(VirtualCameraStatus);

// `vcam_start`: no state while the camera runs.
struct VcamStartAnswer {
  bool ok = false;
  std::optional<VirtualCameraState> state;
  bool operator==(const VcamStartAnswer&) const = default;
};
VANTORA_RECORD(VcamStartAnswer);

}  // namespace vantora::records
