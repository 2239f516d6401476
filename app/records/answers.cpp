/*
 * Describes four answer records to the record layer, tying each member to the name it has as text.
 * Names are spelled out apart from the members, so renaming a C++ member leaves the text name
 * unchanged.
 */
#include "app/records/answers.h"

namespace vantora::records {

VANTORA_RECORD(WhatsNew) {
  // Built on the first call and kept; C++ runs this initialisation once even when threads race to
  // it.
  static const RecordDesc<WhatsNew> d("WhatsNew", {field<&WhatsNew::version>("version"),
                                                   field<&WhatsNew::notes>("notes")});
  return d;
}

VANTORA_RECORD(WebPageBarState) {
  static const RecordDesc<WebPageBarState> d(
      "WebPageBarState", {field<&WebPageBarState::sourceId>("sourceId"),
                          field<&WebPageBarState::zoom>("zoom"), field<&WebPageBarState::seq>("seq")});
  return d;
}

VANTORA_RECORD(VirtualCameraStatus) {
  static const RecordDesc<VirtualCameraStatus> d(
      "VirtualCameraStatus",
      {field<&VirtualCameraStatus::state>("state"), field<&VirtualCameraStatus::running>("running"),
       field<&VirtualCameraStatus::message>("message"), field<&VirtualCameraStatus::osMajor>("osMajor")});
  return d;
}

VANTORA_RECORD(VcamStartAnswer) {
  static const RecordDesc<VcamStartAnswer> d(
      "VcamStartAnswer", {field<&VcamStartAnswer::ok>("ok"), field<&VcamStartAnswer::state>("state")});
  return d;
}

}  // namespace vantora::records
