#include <cstdlib>

#include "camera/com/unknown.h"

namespace vantora::com {

void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
void CoTaskMemFree(void* p) { std::free(p); }

}  // namespace vantora::com
