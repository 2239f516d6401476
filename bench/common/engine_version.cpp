#include "bench/common/engine_version.h"

#include <dlfcn.h>

namespace vantora::bench {

std::string engine_library_version(const std::string& engine_dir) {
  void* lib = dlopen((engine_dir + "/libvantora_transcribe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::string();
  auto fn = reinterpret_cast<const char* (*)()>(dlsym(lib, "transcribe_version"));
  std::string v = fn ? fn() : "";
  dlclose(lib);
  return v;
}

}  // namespace vantora::bench
