#pragma once
// For tests: pushed blocks of steady values, planar as the page sends them.
#include "app/capture/room_sound/playback.h"

namespace vantora::room_sound::testing {

inline RoomSoundBlock stereo_block(uint32_t frames, float left, float right, uint32_t rate = 48000) {
  RoomSoundBlock b;
  b.channels = 2;
  b.frames = frames;
  b.rate = rate;
  b.samples.assign(frames, left);
  b.samples.insert(b.samples.end(), frames, right);
  return b;
}

}  // namespace vantora::room_sound::testing
