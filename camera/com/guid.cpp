/*
 * Converts GUIDs to and from text; the parser eats the string from the front, one fixed-width
 * group at a time.
 */
#include "camera/com/guid.h"

#include <cstdio>

namespace vantora::com {

std::string guid_to_text(const GUID& g) {
  // 32 digits, four dashes and two braces make 38 characters, plus the terminator.
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `digits` hex digits from the front of `s`, consumed.
std::optional<uint64_t> take_hex(std::string_view& s, size_t digits) {
  // Checked first so the loop cannot read past the end. On failure `s` stays as it was.
  if (s.size() < digits) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = hex_digit(s[i]);
    if (d < 0) return std::nullopt;
    // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 16 + 15 = 31.
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  s.remove_prefix(digits);
  return v;
}

bool take_dash(std::string_view& s) {
  if (s.empty() || s.front() != '-') return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<GUID> guid_from_text(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  // The groups below consume exactly 32 digits and four dashes, so a full parse leaves no trailing
  // text to check.
  if (text.size() != 36) return std::nullopt;
  GUID g;
  auto d1 = take_hex(text, 8);
  if (!d1 || !take_dash(text)) return std::nullopt;
  auto d2 = take_hex(text, 4);
  if (!d2 || !take_dash(text)) return std::nullopt;
  auto d3 = take_hex(text, 4);
  if (!d3 || !take_dash(text)) return std::nullopt;
  g.Data1 = static_cast<uint32_t>(*d1);
  g.Data2 = static_cast<uint16_t>(*d2);
  g.Data3 = static_cast<uint16_t>(*d3);
  for (int i = 0; i < 8; ++i) {
    // The last dash falls after the second byte of Data4.
    if (i == 2 && !take_dash(text)) return std::nullopt;
    auto b = take_hex(text, 2);
    if (!b) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(*b);
  }
  return g;
}

}  // namespace vantora::com
