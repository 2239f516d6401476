#pragma once
// What the end-to-end tests and benchmarks read of the real program: the
// newest line a page said on its console, and a web page of four flat
// blocks that every reader of the program picture can check.
#include <cstdint>
#include <cstdio>
#include <string>

namespace vantora::e2e {

// The text after the newest "vantora: <prefix>" line, up to its end.
inline std::string latest_said(const std::string& out, const std::string& prefix) {
  const std::string key = "vantora: " + prefix;
  auto at = out.rfind(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return out.substr(at, out.find('\n', at) - at);
}

// The page as a program picture: four flat blocks of 640×360.
struct Block {
  int x, y;  // a point well inside it, in the 1280×720 picture
  uint8_t r, g, b;
};
inline constexpr Block BLOCKS[] = {
    {320, 180, 0xd0, 0x20, 0x20}, {960, 180, 0x20, 0xa0, 0x40}, {320, 540, 0x20, 0x40, 0xd0}, {960, 540, 0xe0, 0xc0, 0x20}};

inline std::string blocks_page() {
  std::string cells;
  for (const Block& b : BLOCKS) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "%02x%02x%02x", b.r, b.g, b.b);
    cells += "<div style=\"background:#" + std::string(colour) + "\"></div>";
  }
  return "<!doctype html><html><body style=\"margin:0;overflow:hidden\"><div style=\"display:grid;"
         "grid-template-columns:640px 640px;grid-template-rows:360px 360px;width:1280px;height:720px\">" +
         cells + "</div></body></html>";
}

}  // namespace vantora::e2e
