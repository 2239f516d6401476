#pragma once
// The output monitor watch: keeps an output window (projector, stage,
// program output) off the wrong screen. It hides the window while its
// monitor is missing, puts it back full screen when the monitor returns,
// follows a deliberate move to another monitor, and after about ten seconds
// without the monitor closes the window and tells the user interface
// (`output_monitor_lost` {what, stuck}).
//
// The judgement of one tick is a pure function over a record (tested by
// tables); the task around it talks to the window system through
// WatchWindows, so it can run against a scripted one with virtual time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/runtime.h"
#include "app/records/record.h"

namespace vantora::framework {
class AppHandle;
}

namespace vantora::broadcast_outputs {

struct MonitorInfo {
  std::optional<std::string> name;
  int32_t x = 0, y = 0;
  bool operator==(const MonitorInfo&) const = default;  // the same monitor
};
using MonitorList = std::vector<MonitorInfo>;

inline constexpr int WATCH_TICK_MS = 500;
inline constexpr int WATCH_SETTLE_MS = 1500;
inline constexpr uint32_t WATCH_STABLE_TICKS = 8;
inline constexpr uint32_t WATCH_SHORTFALL_TICKS = 3;
inline constexpr uint32_t WATCH_HIDE_TICKS = 2;
inline constexpr uint32_t WATCH_GIVE_UP_TICKS = 20;

struct MonitorWatch {
  MonitorList last_list;
  std::optional<std::string> target_name;
  int32_t target_x = 0, target_y = 0;
  uint64_t expected_matches = 0;
  uint32_t shortfall_ticks = 0;
  uint32_t missing_ticks = 0;
  uint32_t stable_ticks = 0;
  bool hidden = false;
  bool on_target = false;
};

enum class WatchVerdict : uint8_t { Keep, Hide, CameBack, GiveUp };
enum class WatchPlacement : uint8_t { OnTarget, OffTarget, CannotTell };

// The record at the start: the target is the first listed monitor at (x, y).
MonitorWatch new_monitor_watch(const MonitorList& list, int32_t x, int32_t y);
bool matches_target(const MonitorWatch& w, const MonitorInfo& m);
uint64_t match_count(const MonitorWatch& w, const MonitorList& list);

WatchVerdict judge_monitor_watch(MonitorWatch& w, const MonitorList& list, const std::optional<MonitorInfo>& window,
                                 const std::optional<MonitorInfo>& operator_monitor, bool fullscreen);
WatchPlacement window_off_target(const MonitorWatch& w, const MonitorList& list, const std::optional<MonitorInfo>& window,
                            const std::optional<MonitorInfo>& operator_monitor, uint64_t expected);
bool target_is_back(const MonitorWatch& w, const MonitorList& list, const std::optional<MonitorInfo>& operator_monitor,
                    uint64_t expected);
// "expected <target>; listed <monitors>; window on <w>; operator on <o>"
std::string watch_detail(const MonitorWatch& w, const MonitorList& list, const std::optional<MonitorInfo>& window,
                         const std::optional<MonitorInfo>& operator_monitor);

// The window system as one watch sees it. Failures are folded in: a failed
// monitor query is no monitor, a failed full-screen query counts as full
// screen, a failed listing is an empty list; commands ignore failures.
class WatchWindows {
 public:
  virtual ~WatchWindows() = default;
  virtual bool exists() = 0;  // its outer position can be read
  virtual std::optional<MonitorInfo> window_monitor() = 0;
  virtual std::optional<MonitorInfo> operator_monitor() = 0;
  virtual MonitorList monitors() = 0;
  virtual bool fullscreen() = 0;
  virtual void hide() = 0;
  virtual void show() = 0;
  virtual void close() = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_position(int32_t x, int32_t y) = 0;
  virtual void focus_operator() = 0;
};

// The payload of `output_monitor_lost`.
struct OutputMonitorLost {
  std::string what;    // "Projector", "Stage display", "Program output"
  bool stuck = false;  // true: moving the window back failed; false: its monitor went away
  bool operator==(const OutputMonitorLost&) const = default;
};
VANTORA_RECORD(OutputMonitorLost);

struct WatchOptions {
  std::string title;       // "Projector", "Stage display", "Program output"
  std::string log_target;  // "display", "stage", "output"
  // The display variant parks the verse before giving up.
  std::function<void()> park;
  // Sends `output_monitor_lost` with {what, stuck}.
  std::function<void(const std::string& what, bool stuck)> lost;
};

// The watch task itself; ends when the window is gone or the watch gives up.
base::Task<void> run_monitor_watch(base::Runtime& rt, std::shared_ptr<WatchWindows> windows, MonitorWatch record,
                                   WatchOptions options);
// Fullscreen off, onto the target's monitor, shown, fullscreen on, the
// operator window forward.
void restore_output_window(WatchWindows& windows, const MonitorWatch& w);

// The window's monitor as the framework reports windows: the listed monitor
// holding the window's centre, else the one its top-left corner lies on.
std::shared_ptr<WatchWindows> app_watch_windows(framework::AppHandle& app, std::string label);

// `output_monitor_lost` to every window.
void announce_monitor_lost(framework::AppHandle& app, const OutputMonitorLost& lost);

// The operator's window ("main"), brought forward when an output is put back.
inline constexpr const char* OPERATOR_WINDOW_LABEL = "main";
void focus_operator_window(framework::AppHandle& app);

// Spawn a watch on the process runtime and return at once (the options'
// `lost` is filled in: it announces `output_monitor_lost`).
void start_monitor_watch(framework::AppHandle& app, const std::string& label, int32_t x, int32_t y,
                         WatchOptions options);
void start_output_monitor_watch(framework::AppHandle& app, const std::string& label, int32_t x, int32_t y,
                                const std::string& title, const std::string& log_target);

}  // namespace vantora::broadcast_outputs
