#include "app/shell/log.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <nlohmann/json.hpp>

#include "app/base/clock.h"
#include "app/base/mutex.h"
#include "app/shell/day_log.h"
#include "app/shell/seal.h"

namespace vantora {
namespace {

// A fixed ring: allocated once with room for DIAG_RING_LINES and never resized.
struct Ring {
  Ring() { lines.reserve(DIAG_RING_LINES); }
  std::vector<DiagLine> lines;
  size_t head = 0;  // index of the oldest line once the ring is full

  void push(const DiagLine& line) {
    if (lines.size() < DIAG_RING_LINES) {
      lines.push_back(line);
      return;
    }
    lines[head] = line;
    head = (head + 1) % DIAG_RING_LINES;
  }
  std::vector<DiagLine> copy() const {
    std::vector<DiagLine> out;
    out.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) out.push_back(lines[(head + i) % lines.size()]);
    return out;
  }
};

// Process-wide values below are never destroyed: threads may still log
// while the process exits.
base::Mutex<Ring>& diag_ring() {
  static auto* ring = new base::Mutex<Ring>("diagnostic ring");
  return *ring;
}

using Sink = std::function<void(const DiagLine&)>;
std::atomic<std::shared_ptr<const Sink>>& event_sink() {
  static auto* sink = new std::atomic<std::shared_ptr<const Sink>>();
  return *sink;
}
std::atomic<std::shared_ptr<base::Clock>>& diag_clock() {
  static auto* clock = new std::atomic<std::shared_ptr<base::Clock>>();
  return *clock;
}
// Set while this thread is inside a day-log hand-off or the event sink: a
// line they log themselves reaches the ring only, so it cannot loop.
thread_local bool t_in_sink = false;

int64_t now_ms() {
  auto clock = diag_clock().load();
  int64_t ms = clock ? clock->unix_ms() : base::system_clock()->unix_ms();
  return ms < 0 ? 0 : ms;
}

}  // namespace

bool is_sealed_target(std::string_view target) {
  return target == "stt" || target == "token" || target == "sidecar" || target == "scripture";
}

void write_diag_log(std::string_view target, std::string message, std::string_view level) {
  try {
    std::string text = redact_stream_keys(std::move(message));
    if (is_sealed_target(target)) text = seal_diag_line(text);
    DiagLine line{now_ms(), std::string(target), std::move(text), std::string(level)};

    const bool nested = t_in_sink;
    if (!nested) {
      t_in_sink = true;
      forward_to_broadcast_log(line);
      service_log_accepts(line);
      t_in_sink = false;
    }

    if (auto guard = diag_ring().lock()) (*guard)->push(line);

    if (!nested) {
      if (auto sink = event_sink().load()) {
        t_in_sink = true;
        try {
          (*sink)(line);
        } catch (...) {
          // An announcement that fails is dropped: logging never fails its caller.
        }
        t_in_sink = false;
      }
    }
  } catch (...) {
  }
}

void write_diag_log_borrowed(std::string_view target, std::string_view message, std::string_view level) {
  write_diag_log(target, std::string(message), level);
}

void write_diag_log_cloned(std::string_view target, const std::string& message, std::string_view level) {
  write_diag_log(target, std::string(message), level);
}

std::vector<DiagLine> recent_diag_lines() {
  auto guard = diag_ring().lock();
  if (!guard) return {};
  return (*guard)->copy();
}

std::vector<DiagLine> recent_diag_lines_nowait() {
  // Writers hold the ring only for one copy, so a short bounded spin gets it
  // under contention; only a ring held by this very thread (or frozen) stays
  // out of reach.
  // Yields first; then a few short naps in case the holder was preempted.
  for (int attempt = 0; attempt < 1050; ++attempt) {
    auto guard = diag_ring().try_lock();
    if (guard) return (*guard)->copy();
    if (guard.error().message.ends_with("poisoned")) return {};
    if (attempt < 1000) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return {};
}

void set_diag_event_sink(std::function<void(const DiagLine&)> sink) {
  if (sink) {
    event_sink().store(std::make_shared<const Sink>(std::move(sink)));
  } else {
    event_sink().store(nullptr);
  }
}

void set_diag_clock(std::shared_ptr<base::Clock> clock) { diag_clock().store(std::move(clock)); }

nlohmann::ordered_json diag_line_json(const DiagLine& line) {
  nlohmann::ordered_json j;
  j["ts"] = line.ts;
  j["tag"] = line.tag;
  j["msg"] = line.msg;
  j["level"] = line.level;
  return j;
}

}  // namespace vantora
