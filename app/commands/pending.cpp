// Commands whose bodies are not built yet: each answers "<name> is not
// available yet". Remove a name here when its family file installs it.
#include <array>
#include <string>

#include "app/commands/registry.h"

namespace vantora::commands {
namespace {

constexpr std::string_view PENDING[] = {
    // application state and data home
    // audio capture and cloud transcription
    // Bible library
    // live scripture detection
    "scripture_search_open",
    // display outputs and overlays
    // on-device transcription
    "local_stt_warm_up",
    // songs and media library
    // capture sources and media
    // recording and streaming
    // studio and social export
};

}  // namespace

std::span<const std::string_view> pending_commands() { return PENDING; }

std::string not_available_text(std::string_view name) {
  return std::string(name) + " is not available yet";
}

}  // namespace vantora::commands
