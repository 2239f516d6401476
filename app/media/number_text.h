#pragma once
// Numbers in the texts this module reads (range headers, percent escapes,
// the converter's reports): the whole text must be the number, a leading
// "+" is accepted, a lone sign or an overflow is no number.
#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vantora::media {

inline std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

template <class T>
std::optional<T> read_number(std::string_view s, [[maybe_unused]] int base = 10) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v{};
  std::from_chars_result r;
  if constexpr (std::is_floating_point_v<T>) r = std::from_chars(s.data(), s.data() + s.size(), v);
  else r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace vantora::media
