// The placeholder picture, embedded as it stands in the source tree.
#include "camera/common/resources.h"

#ifndef VANTORA_PLACEHOLDER_PNG
#error "VANTORA_PLACEHOLDER_PNG names the placeholder picture"
#endif

__asm__(".section .rodata.vantora_placeholder,\"a\"\n"
        ".balign 16\n"
        "vantora_placeholder_png_begin:\n"
        ".incbin \"" VANTORA_PLACEHOLDER_PNG "\"\n"
        "vantora_placeholder_png_end:\n"
        ".previous\n");

extern "C" const uint8_t vantora_placeholder_png_begin[] __asm__("vantora_placeholder_png_begin");
extern "C" const uint8_t vantora_placeholder_png_end[] __asm__("vantora_placeholder_png_end");

namespace vantora::camera {

const ModuleResources* ThisModuleHandle() {
  static const ResourceEntry entries[] = {
      {RT_RCDATA, PLACEHOLDER_RESOURCE_ID, vantora_placeholder_png_begin,
       static_cast<size_t>(vantora_placeholder_png_end - vantora_placeholder_png_begin)},
  };
  static const ModuleResources module{entries};
  return &module;
}

}  // namespace vantora::camera
