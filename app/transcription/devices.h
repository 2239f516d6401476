#pragma once
// Microphones by their position in the audio layer's list: the one rule that
// turns a stored position into a device, the list the operator chooses from,
// and the list of devices with their channel counts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/transcription/records.h"
#include "platform/audio_input.h"

namespace vantora::transcription {

// Without an index, or with one that names no device (past the end,
// negative, or the list failed): the default input device, which may be
// absent.
std::shared_ptr<platform::InputDevice> input_device_by_index(platform::AudioHost& host,
                                                             std::optional<int64_t> index);

// The position of the device chosen by its stable name `id` in today's
// list, so a device plugged in before it does not take its place; without
// that device (or without an id), the stored position.
std::optional<int64_t> chosen_device_index(platform::AudioHost& host, std::optional<int64_t> index,
                                           const std::optional<std::string>& id);
// The stable name of the device at a position of the list, if any.
std::optional<std::string> device_id_at(platform::AudioHost& host, int64_t index);

// The operator's list. Never fails: an empty list stands for every failure.
std::vector<AudioDevice> audio_devices_list(platform::AudioHost& host);

// Each device with the largest channel count it offers. Never fails.
std::vector<InputDeviceChannels> input_channel_list(platform::AudioHost& host);

}  // namespace vantora::transcription
