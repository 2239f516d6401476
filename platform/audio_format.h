#pragma once
// Sample formats and stream configurations, shared by audio input and output.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantora::platform {

enum class SampleFormat : uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ..., "F64".
std::string_view sample_format_name(SampleFormat format);
// The bytes of one sample: 1, 2, 4 or 8.
size_t sample_format_bytes(SampleFormat format);

struct StreamConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::I16;

  bool operator==(const StreamConfig&) const = default;
};

}  // namespace vantora::platform
