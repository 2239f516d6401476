#pragma once
// The "related-verses" thread: started by the first transcript text of the
// run, it takes the newest text from the mailbox and runs one pass over it
// (word counts, extraction, search, merge), then sends the changed list.
// Passes are timed: a summary about once a minute, a warning for a slow one.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/mutex.h"
#include "app/base/thread.h"
#include "app/related/engine.h"
#include "app/related/mailbox.h"

namespace vantora::state {
class AppState;
}

namespace vantora::related {

inline constexpr int64_t RELATED_STATS_WINDOW_MS = 60'000;
inline constexpr uint64_t RELATED_SLOW_PASS_MS = 750;
inline constexpr int64_t RELATED_WARNING_EVERY_MS = 30'000;

// Sends one `related_verses_update` payload (the list's JSON text).
using RelatedEmit = std::function<void(const std::string& list_json)>;

struct PassStats {
  std::optional<int64_t> start;  // monotonic ms of the first pass
  uint32_t count = 0;
  uint64_t total_ms = 0;
  uint64_t slowest_ms = 0;
  int64_t window_start = 0;  // ms since start
  int64_t last_pass = 0;
};

// Counts one pass that started at `pass_start_ms` and ended at `now_ms`
// (monotonic) and took `duration_ms`; the summary line when a window closed.
std::optional<std::string> note_related_pass(PassStats& stats, int64_t pass_start_ms, int64_t now_ms,
                                             uint64_t duration_ms);

struct WarningGate {
  std::optional<int64_t> last;  // monotonic ms of the last allowance
};
// Allows the first time and then once every RELATED_WARNING_EVERY_MS;
// refuses on a poisoned lock.
bool warning_gate_allows(base::Mutex<WarningGate>& gate, int64_t now_ms);

// The thread's process-wide pieces, one per AppState.
struct RelatedRuntime {
  RelatedRuntime();
  ~RelatedRuntime();  // closes the mailbox and waits for the thread

  void set_clock(std::shared_ptr<base::Clock> c);
  std::shared_ptr<base::Clock> clock() const;
  void set_emit(RelatedEmit e);
  RelatedEmit emit() const;

  // The engine lives here, beside the thread that uses it, so that the
  // thread's last pass never meets an engine already destroyed.
  base::Mutex<RelatedEngine> engine{RelatedEngine::LOCK_NAME};
  RelatedMailbox mailbox;
  std::once_flag started;
  base::Mutex<PassStats> stats{"related pass stats"};
  base::Mutex<WarningGate> slow_gate{"related slow-pass gate"};
  base::Mutex<WarningGate> search_gate{"related search gate"};
  base::Mutex<WarningGate> counts_gate{"related word-count gate"};

 private:
  mutable std::mutex m_;
  std::shared_ptr<base::Clock> clock_;
  RelatedEmit emit_;
  base::JoinHandle thread_;
  friend void start_related_verses_thread(state::AppState& state);
};

RelatedRuntime& related_runtime(state::AppState& state);

// From the "scripture-detection" thread, for every item it passes on to live
// detection: starts the thread the first time, then places the text.
void queue_related_text(state::AppState& state, std::string text, bool is_final);
// Drops the pending text (the clear command and every session start).
void clear_related_queue(state::AppState& state);
void start_related_verses_thread(state::AppState& state);
void run_related_verses_pass(state::AppState& state, std::string_view text, bool is_final);

// Every placed text was taken and its pass has ended (the script driver).
bool related_idle(state::AppState& state);

}  // namespace vantora::related
