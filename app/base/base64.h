#pragma once
// Base64 of RFC 4648 with the standard alphabet.
#include <optional>
#include <string>
#include <string_view>

namespace vantora::base {

// Padded.
std::string base64_encode(std::string_view bytes);
// Padding optional, trailing line breaks ignored; none on any other character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vantora::base
