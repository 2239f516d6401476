// Commands of capture sources and media.
#include "app/commands/audio_sinks.h"
#include "app/broadcast/support/desktop.h"
#include "app/commands/registry.h"

namespace vantora::commands {

namespace {
SinkSlot<RoomSoundSink> g_room_sound;

void room_sound_push(Call& call) {
  auto block = read_audio_block(call.request());
  if (!block) return call.reject(block.error());
  g_room_sound.call(std::move(*block));
  call.answer_null();
}
}  // namespace

void set_room_sound_sink(RoomSoundSink sink) { g_room_sound.set(std::move(sink)); }

void register_capture_commands(Registry& r) {
  // Camera permission is not asked for on this system.
  r.set("camera_access_status", wrap([](Call&) { return broadcast_support::camera_access_status(); }));
  r.set("room_sound_push", room_sound_push);
}

}  // namespace vantora::commands
