#include "camera/mf/base_attributes.h"

namespace vantora::mf {

std::atomic<int32_t>& live_objects() {
  static std::atomic<int32_t> n{0};
  return n;
}

}  // namespace vantora::mf
