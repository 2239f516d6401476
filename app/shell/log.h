#pragma once
// The one diagnostic log: every module writes here. Lines for sealed targets
// ("stt", "token", "sidecar", "scripture") are encrypted before they are kept.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

struct DiagLine {
  int64_t ts = 0;  // Unix milliseconds
  std::string tag;
  std::string msg;
  std::string level;
};

// Never fails towards the caller.
void write_diag_log(std::string_view target, std::string message, std::string_view level);

// Copies of the lines in the ring, oldest first.
std::vector<DiagLine> recent_diag_lines();

}  // namespace vantora
