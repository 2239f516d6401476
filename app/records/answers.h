#pragma once
// Two small answer records whose form the command layer fixes; the modules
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

}  // namespace vantora::records
