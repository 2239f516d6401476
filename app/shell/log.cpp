// Minimal diagnostic log: keeps the ring so callers can be written against
// the final interface; sealing, redaction and the day-log hand-off follow.
#include "app/shell/log.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace vantora {
namespace {
std::mutex g_ring_mutex;
std::deque<DiagLine>& ring() {
  static std::deque<DiagLine> r;
  return r;
}
}  // namespace

void write_diag_log(std::string_view target, std::string message, std::string_view level) {
  using namespace std::chrono;
  DiagLine line{duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(), std::string(target),
                std::move(message), std::string(level)};
  std::lock_guard<std::mutex> l(g_ring_mutex);
  auto& r = ring();
  if (r.size() == 300) r.pop_front();
  r.push_back(std::move(line));
}

std::vector<DiagLine> recent_diag_lines() {
  std::lock_guard<std::mutex> l(g_ring_mutex);
  return {ring().begin(), ring().end()};
}

}  // namespace vantora
