#pragma once
// A WAV clip as the only microphone: a script's {"audio": ...} line puts it
// in place of the capture device, so the next Start listens to the clip
// through the whole capture path, at its real rate or `speed` times faster.
// After the clip the device hears silence, as a quiet room, until stopped;
// or, looped, the clip again from its start (a long service from a short
// recording).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio_input.h"

namespace vantora::tools {

// 16-bit PCM WAV of 1 to 8 channels; the reason when it cannot be used.
// `started_ns`, when given, gets the steady clock's time (ns) at which the
// clip's first sample was handed to the capture path, so a caller can place
// what it hears on the clip's own time line.
std::shared_ptr<platform::AudioHost> clip_audio_host(const std::filesystem::path& wav, double speed,
                                                     std::string& error,
                                                     std::shared_ptr<std::atomic<int64_t>> started_ns = nullptr,
                                                     bool loop = false);

}  // namespace vantora::tools
