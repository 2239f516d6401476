/*
 * Keeps a table of registered providers and passes their events to syslog and, where one is
 * installed, to a sink. A write looks up the handle, finds the sink by the provider's GUID text,
 * then reports outside the lock. One mutex guards both maps and the handle counter.
 */
#include "camera/com/event_trace.h"

#include "camera/com/text.h"

#include <syslog.h>

#include <map>
#include <mutex>

namespace vantora::com {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<REGHANDLE, GUID> providers;
  std::map<std::string, TraceSink> sinks;  // by the provider's text
  // Counts up from 1 and takes no number back, so a stale handle is not given to a later provider.
  REGHANDLE next = 1;
};

// Never destroyed: a driver file's detach (run by the loader after the
// process's exit handlers) still unregisters its provider here.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

int priority(uint8_t level) {
  switch (level) {
    case 1: return LOG_CRIT;
    case 2: return LOG_ERR;
    case 3: return LOG_WARNING;
    case 4: return LOG_INFO;
    // Takes in level 0 as well as 5 and above.
    default: return LOG_DEBUG;
  }
}

}  // namespace

uint32_t EventRegister(const GUID& provider, REGHANDLE* handle) {
  if (!handle) return ERROR_INVALID_PARAMETER;
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  *handle = r.next++;
  r.providers[*handle] = provider;
  return ERROR_SUCCESS;
}

uint32_t EventUnregister(REGHANDLE handle) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  return r.providers.erase(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

uint32_t EventWriteString(REGHANDLE handle, uint8_t level, uint64_t keyword, const char16_t* text) {
  if (!text) return ERROR_INVALID_PARAMETER;
  TraceEvent e;
  TraceSink sink;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    auto it = r.providers.find(handle);
    if (it == r.providers.end()) return ERROR_INVALID_HANDLE;
    e.provider = it->second;
    auto s = r.sinks.find(guid_to_text(e.provider));
    // The sink is copied so that it can run after the lock is released. A sink that itself writes
    // an event or replaces a sink would otherwise deadlock on this mutex.
    if (s != r.sinks.end()) sink = s->second;
  }
  e.level = level;
  e.keyword = keyword;
  e.text = text;
  const std::string utf8 = utf16_to_utf8(e.text);
  ::syslog(LOG_USER | priority(level), "%s %s", guid_to_text(e.provider).c_str(), utf8.c_str());
  if (sink) sink(e);
  return ERROR_SUCCESS;
}

void install_trace_sink(const GUID& provider, TraceSink sink) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  if (sink) r.sinks[guid_to_text(provider)] = std::move(sink);
  else r.sinks.erase(guid_to_text(provider));
}

}  // namespace vantora::com
