#pragma once
// Sizes in the words of a refusal a volunteer reads.
#include <cstdint>
#include <string>

namespace vantora {

// "512 KB", "20.0 MB".
std::string size_text(uint64_t bytes);

}  // namespace vantora
