#pragma once
// The sink that hands `room_sound_push` blocks to the program's room-sound
// player; the assembly installs it (set_room_sound_sink).
#include "app/commands/audio_sinks.h"

namespace vantora::commands {

RoomSoundSink room_sound_player_sink();

}  // namespace vantora::commands
