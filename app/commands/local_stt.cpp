// Commands of on-device transcription.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_local_stt_commands(Registry&) {}

}  // namespace vantora::commands
