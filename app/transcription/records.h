#pragma once
// The records transcription sends to the windows and keeps per run.
#include <cstdint>
#include <optional>
#include <string>

#include "app/records/record.h"

namespace vantora::transcription {

// Payload of `stt_status`; `source` is left out when unset.
struct SttStatus {
  std::string mode;
  std::string engine;
  std::string message;
  std::optional<std::string> source;
};
VANTORA_RECORD(SttStatus);

// One entry of `audio_devices_list`. `id` is the audio layer's own name for
// the device: it stays with the device when positions shift, and two
// devices of the same name keep apart by it.
struct AudioDevice {
  uint64_t index = 0;
  std::string name;
  bool is_default = false;
  std::string id;
  bool monitor = false;  // records what an output plays ("Monitor of …")
};
VANTORA_RECORD(AudioDevice);

// One entry of `audio_input_channels`.
struct InputDeviceChannels {
  std::string name;
  uint16_t channels = 0;
};
VANTORA_RECORD(InputDeviceChannels);

// The cloud options of a run, from the settings' `transcription` record.
struct TranscriptionOptions {
  std::string language = "en-US";
  bool punctuate = true;
  bool smart_format = true;
  bool interim_results = true;
  bool profanity_filter = false;
};
VANTORA_RECORD(TranscriptionOptions);

// Payload of `transcript_update`.
struct TranscriptUpdate {
  std::string text;
  uint64_t timestamp = 0;
  bool isFinal = false;
};
VANTORA_RECORD(TranscriptUpdate);

}  // namespace vantora::transcription
