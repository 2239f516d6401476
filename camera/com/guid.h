#pragma once
// GUIDs with the system's memory layout, their braced text and parsing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::com {

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  bool operator==(const GUID&) const = default;
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline constexpr GUID GUID_NULL{};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string guid_to_text(const GUID& g);
// The same form, braces optional, either case; none for anything else.
std::optional<GUID> guid_from_text(std::string_view text);

// A GUID written as the usual four groups, checked at compile time.
consteval GUID make_guid(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                         uint8_t e, uint8_t f, uint8_t g, uint8_t h) {
  return GUID{d1, d2, d3, {a, b, c, d, e, f, g, h}};
}

}  // namespace vantora::com
