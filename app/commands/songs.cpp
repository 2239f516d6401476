// Commands of songs and media library.
#include "app/commands/registry.h"

namespace vantora::commands {

void register_songs_commands(Registry&) {}

}  // namespace vantora::commands
