#include "app/base/base64.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace vantora::base {

namespace {
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += A[v >> 18];
    out += A[(v >> 12) & 63];
    out += A[(v >> 6) & 63];
    out += A[v & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += A[v >> 18];
    out += A[(v >> 12) & 63];
    out += rest == 2 ? A[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view s) {
  auto val = [](char c) { return symbol_value(static_cast<unsigned char>(c)); };
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  while (s.ends_with('=')) s.remove_suffix(1);
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(s.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const int v = val(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::expected<std::string, std::string> base64_decode_canonical(std::string_view s) {
  auto val = symbol_value;
  auto symbol_error = [](const char* what, unsigned char byte, size_t at) {
    return std::unexpected("Invalid " + std::string(what) + std::to_string(byte) + ", offset " + std::to_string(at) +
                           ".");
  };
  const size_t fill = std::min(s.find('='), s.size());
  for (size_t i = 0; i < fill; ++i) {
    if (val(static_cast<unsigned char>(s[i])) < 0) return symbol_error("symbol ", static_cast<unsigned char>(s[i]), i);
  }
  // After the first "=" only more of them may follow.
  for (size_t i = fill; i < s.size(); ++i) {
    if (s[i] != '=') return symbol_error("symbol ", '=', fill);
  }
  if (fill % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(fill));
  if ((s.size() - fill) != (4 - fill % 4) % 4) return std::unexpected(std::string("Invalid padding"));
  std::string out;
  out.reserve(fill * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < fill; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(val(static_cast<unsigned char>(s[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over in the last symbol must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return symbol_error("last symbol ", static_cast<unsigned char>(s[fill - 1]), fill - 1);
  }
  return out;
}

}  // namespace vantora::base
