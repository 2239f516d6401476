// A driver built without the placeholder picture: the renderer draws its text
// card instead.
#include "camera/common/resources.h"

namespace vantora::camera {

const ModuleResources* ThisModuleHandle() {
  static const ModuleResources module{};
  return &module;
}

}  // namespace vantora::camera
