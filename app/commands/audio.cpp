// Commands of audio capture and cloud transcription.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_audio_commands(Registry&) {}

}  // namespace vantora::commands
