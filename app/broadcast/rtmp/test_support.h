#pragma once
// Tests only: a runtime on a manual clock, a registry whose launcher keeps
// the tasks it is handed, and the broadcast log lines of one label.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/base/runtime.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/shell/log.h"

namespace vantora::broadcast_rtmp::testing {

struct VirtualStreaming {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  base::Runtime rt{base::RuntimeOptions{.name = "rtmp-test", .workers = 2, .clock = clock}};
  std::deque<DestinationTask> tasks;  // references stay valid as it grows
  StreamRegistry registry{clock, [this](DestinationTask t) { tasks.push_back(std::move(t)); }};

  DestinationTask& start(const std::string& id, const std::string& url = "rtmp://127.0.0.1:1935/live",
                         const std::string& key = "test-stream-key") {
    EXPECT_TRUE(stream_start(registry, {id, url, key, 1280, 720, 3000}));
    return tasks.back();
  }
  // Moves virtual time on in steps, each once the runtime waits on a timer,
  // until done() or `total_ms` have passed; the virtual time it took.
  template <class Done>
  int64_t advance_until(Done done, int64_t total_ms, int64_t step_ms = 10);
};

// Waits in real time (bounded) for a condition that another thread makes true.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

template <class Done>
int64_t VirtualStreaming::advance_until(Done done, int64_t total_ms, int64_t step_ms) {
  int64_t passed = 0;
  while (passed < total_ms) {
    if (!eventually([&] { return done() || rt.pending_timers() > 0; })) break;
    if (done()) break;
    clock->advance_ms(step_ms);
    passed += step_ms;
  }
  return passed;
}

// The messages logged under "broadcast" whose line starts with "<label>: ".
inline std::vector<std::string> lines_of(const std::string& label) {
  std::vector<std::string> out;
  const std::string prefix = label + ": ";
  for (const auto& l : recent_diag_lines())
    if (l.tag == "broadcast" && l.msg.starts_with(prefix)) out.push_back(l.msg.substr(prefix.size()));
  return out;
}
inline std::vector<DiagLine> full_lines_of(const std::string& label) {
  std::vector<DiagLine> out;
  for (const auto& l : recent_diag_lines())
    if (l.tag == "broadcast" && l.msg.starts_with(label + ": ")) out.push_back(l);
  return out;
}


}  // namespace vantora::broadcast_rtmp::testing
