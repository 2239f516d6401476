/*
 * Checks a raw-body call and turns it into typed audio. read_audio_block reads the three header
 * numbers first, then compares the body's size with them, and only then converts the bytes with
 * f32le_to_floats. A failed step returns its error at once, so no partly filled block gets out.
 */
#include "app/commands/raw_body.h"

#include <bit>
#include <cstring>

#include "app/shell/utilities.h"

namespace vantora::commands {

std::vector<float> f32le_to_floats(std::span<const uint8_t> bytes) {
  // The division drops up to three trailing bytes: 10 bytes give 2 floats.
  std::vector<float> out(bytes.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
  } else {
    for (size_t i = 0; i < out.size(); ++i) {
      // On other byte orders each value is built from its lowest byte up: 00 00 80 3F becomes
      // 0x3F800000, which is 1.0.
      uint32_t v = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 |
                   uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
      out[i] = std::bit_cast<float>(v);
    }
  }
  return out;
}

std::optional<std::string> visible_header(const InvokeRequest& request, std::string_view name) {
  auto value = request.headers.get(name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return std::string(*value);
}

Result<AudioBlock> read_audio_block(const InvokeRequest& request) {
  AudioBlock block;
  block.rate = TRY(header_integer(request.headers.get("x-rate"), "x-rate", 8000, 192000));
  block.channels = TRY(header_integer(request.headers.get("x-channels"), "x-channels", 1, 16));
  block.samples = TRY(header_integer(request.headers.get("x-samples"), "x-samples", 1, 48000));
  const RawBody* raw = request.raw();
  if (raw == nullptr) return fail(AppError::msg("expected raw body"));
  // Two channels of 480 samples need 3840 bytes; any other size is refused.
  const size_t expected = static_cast<size_t>(block.channels) * static_cast<size_t>(block.samples) * 4;
  if (raw->size() != expected) return fail(AppError::msg("audio block size mismatch"));
  block.data = f32le_to_floats(*raw);
  return block;
}

}  // namespace vantora::commands
