#pragma once
// Raw-body calls: numbers in x- headers, samples as little-endian 32-bit
// floats in the body, converted once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/invoke.h"
#include "app/shell/error.h"

namespace vantora::commands {

// Consecutive little-endian IEEE 754 binary32 values, bit for bit.
std::vector<float> f32le_to_floats(std::span<const uint8_t> bytes);

struct AudioBlock {
  int32_t rate = 0;
  int32_t channels = 0;
  int32_t samples = 0;  // per channel
  std::vector<float> data;  // channels * samples values in the order sent: planar, channel by channel
};

// The header's value when it holds only tab and visible ASCII (32..126);
// nothing when it is missing or holds any other byte.
std::optional<std::string> visible_header(const InvokeRequest& request, std::string_view name);

// x-rate 8000..192000, x-channels 1..16, x-samples 1..48000 (in this order),
// then "expected raw body", then "audio block size mismatch".
Result<AudioBlock> read_audio_block(const InvokeRequest& request);

}  // namespace vantora::commands
