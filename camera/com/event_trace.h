#pragma once
// Event tracing for the drivers' failure logs: a provider is registered by
// GUID and writes strings at a level. Each event goes to the system log
// (syslog, at the matching priority) and to the process's sink for that
// provider, which a host installs to read what a driver reported.
#include <cstdint>
#include <functional>
#include <string>

#include "camera/com/guid.h"
#include "camera/com/text.h"

namespace vantora::com {

using REGHANDLE = uint64_t;
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;

// Levels as the system numbers them (1 critical … 5 verbose).
inline constexpr uint8_t TRACE_LEVEL_ERROR = 2;

uint32_t EventRegister(const GUID& provider, REGHANDLE* handle);
uint32_t EventUnregister(REGHANDLE handle);
// `text` is UTF-16, NUL-terminated.
uint32_t EventWriteString(REGHANDLE handle, uint8_t level, uint64_t keyword, const char16_t* text);

struct TraceEvent {
  GUID provider;
  uint8_t level;
  uint64_t keyword;
  std::u16string text;
};
using TraceSink = std::function<void(const TraceEvent&)>;
// The sink of one provider's events (null removes it); called on the writing
// thread, one call per event.
void install_trace_sink(const GUID& provider, TraceSink sink);

}  // namespace vantora::com
