/*
 * Resolves library functions by name and gathers the failures: find() remembers the first name it
 * could not resolve, and check() turns that into an error once a whole table has been bound.
 */
#include "app/base/shared_library.h"

#include <dlfcn.h>

namespace vantora::base {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  // RTLD_LOCAL: nothing of it is visible to libraries opened later.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() may answer null, from which no std::string can be built, hence the fallback text.
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : std::string(soname) + ": cannot be opened");
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::find(const char* name) {
  void* fn = ::dlsym(handle_, name);
  if (fn == nullptr && missing_.empty()) missing_ = name;
  return fn;
}

std::expected<void, std::string> SharedLibrary::check() const {
  if (missing_.empty()) return {};
  return std::unexpected(soname_ + " lacks " + missing_);
}

}  // namespace vantora::base
