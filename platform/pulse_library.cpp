#include "platform/pulse_library.h"

#include "app/base/shared_library.h"

namespace vantora::platform {

std::expected<PulseLibrary, std::string> load_pulse_library(const char* soname) {
  return base::load_table<PulseLibrary>(soname, [](base::SharedLibrary& lib, PulseLibrary& t) {
#define VANTORA_PULSE_BIND(name) lib.bind(t.name, "pa_" #name);
    VANTORA_PULSE_FUNCTIONS(VANTORA_PULSE_BIND)
#undef VANTORA_PULSE_BIND
  });
}

const std::expected<PulseLibrary, std::string>& pulse_library() {
  static const std::expected<PulseLibrary, std::string> loaded = load_pulse_library(PULSE_SONAME);
  return loaded;
}

std::string pulse_error_text(int code) {
  const auto& lib = pulse_library();
  if (!lib) return "the sound library could not be loaded (" + lib.error() + ")";
  return lib->strerror(code);
}

}  // namespace vantora::platform
