#pragma once
// The one diagnostic log: every module writes here. Lines for sealed targets
// ("stt", "token", "sidecar", "scripture") are encrypted before they are kept.
// Each line has registered stream keys removed, goes to the day logs (when
// their writers run), into a ring of the last 300 lines and to the event sink.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vantora {
namespace base {
class Clock;
}

struct DiagLine {
  int64_t ts = 0;  // Unix milliseconds, 0 before the epoch
  std::string tag;
  std::string msg;
  std::string level;

  bool operator==(const DiagLine&) const = default;
};

inline constexpr size_t DIAG_RING_LINES = 300;

// Never fails towards the caller.
void write_diag_log(std::string_view target, std::string message, std::string_view level);
void write_diag_log_borrowed(std::string_view target, std::string_view message, std::string_view level);
void write_diag_log_cloned(std::string_view target, const std::string& message, std::string_view level);

// True for exactly "stt", "token", "sidecar" and "scripture".
bool is_sealed_target(std::string_view target);

// Copies of the lines in the ring, oldest first; empty when the ring is frozen
// (a thread panicked while holding it).
std::vector<DiagLine> recent_diag_lines();

// Like recent_diag_lines, but never blocks for long: after a bounded spin (at
// most about 50 ms) on a busy ring it answers empty. The crash hook may run on
// a thread that holds it.
std::vector<DiagLine> recent_diag_lines_nowait();

// Where each line is announced (the `diag_log` event). The application
// assembly sets it once the application handle exists; until then no line
// is announced. A sink that logs does not see its own lines again.
void set_diag_event_sink(std::function<void(const DiagLine&)> sink);

// The line as the event and `diag_get_logs` carry it: {ts, tag, msg, level}.
nlohmann::ordered_json diag_line_json(const DiagLine& line);

// Clock of the time stamps (tests use a manual clock); nullptr restores the
// system clock.
void set_diag_clock(std::shared_ptr<base::Clock> clock);

}  // namespace vantora
