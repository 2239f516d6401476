#include "app/shell/size_text.h"

namespace vantora {

std::string size_text(uint64_t bytes) {
  constexpr uint64_t KB = 1024, MB = 1024 * 1024;
  if (bytes < MB) return std::to_string((bytes + KB - 1) / KB) + " KB";
  const uint64_t tenths = (bytes * 10 + MB / 2) / MB;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

}  // namespace vantora
