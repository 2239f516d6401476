#include "app/records/answers.h"

namespace vantora::records {

VANTORA_RECORD(WhatsNew) {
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

}  // namespace vantora::records
