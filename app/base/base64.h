#pragma once
// Base64 of RFC 4648 with the standard alphabet.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::base {

// Padded.
std::string base64_encode(std::string_view bytes);
// Padding optional, trailing line breaks ignored; none on any other character.
std::optional<std::string> base64_decode(std::string_view text);
// Canonical form only: "=" fill exactly to a multiple of four, no other
// character, unused bits of the last symbol zero. The error says what is
// wrong: "Invalid symbol <byte>, offset <index>.", "Invalid input length: <n>",
// "Invalid last symbol <byte>, offset <index>." or "Invalid padding".
std::expected<std::string, std::string> base64_decode_canonical(std::string_view text);

}  // namespace vantora::base
