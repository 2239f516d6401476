/*
 * Keeps one process-wide collector behind a mutex and passes each trace to it.
 */
#include "app/shell/trace.h"

#include <mutex>
#include <utility>

namespace vantora {

namespace {
std::mutex& trace_mutex() {
  static std::mutex m;
  return m;
}
TraceCollector& collector() {
  static TraceCollector c;
  return c;
}
}  // namespace

TraceCollector set_trace_collector(TraceCollector c) {
  std::lock_guard<std::mutex> l(trace_mutex());
  return std::exchange(collector(), std::move(c));
}

void trace_event(TraceLevel level, std::string_view text) {
  TraceCollector c;
  {
    // Copied under the lock but called after its release, so a collector may itself trace or be
    // replaced without deadlock.
    std::lock_guard<std::mutex> l(trace_mutex());
    c = collector();
  }
  if (c) c(level, text);
}

}  // namespace vantora
