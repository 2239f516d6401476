#pragma once
// UTF-8 and the UTF-16 of the system's wide strings.
#include <string>
#include <string_view>

namespace vantora::com {

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// Bytes that are not UTF-8 become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace vantora::com
