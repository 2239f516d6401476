#pragma once
// The two output windows beside the operator's: the stage display and the
// program output, each a web view of the operator page's own document,
// windowed or full screen on a monitor; and the list of monitors with the
// output window each one holds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/base/runtime.h"
#include "app/records/record.h"
#include "app/shell/error.h"
#include "framework/app.h"

namespace vantora::broadcast_outputs {

inline constexpr std::string_view STAGE_LABEL = "stage-output";
inline constexpr std::string_view PROGRAM_LABEL = "program-output";
inline constexpr std::string_view OPERATOR_LABEL = "main";
inline constexpr std::string_view DISPLAY_LABEL = "display";
inline constexpr int CLOSE_LIMIT_MS = 1500;
inline constexpr int CLOSE_POLL_MS = 20;
inline constexpr std::chrono::seconds PAGE_LOAD_LIMIT{5};

// One output window as its commands open it.
struct OutputWindow {
  std::string label;
  std::string title;
  std::string closed_event;  // sent to every window, null payload, when it is destroyed
  std::string log_target;
};
const OutputWindow& stage_display();   // "stage-output", "stage_output_closed", target "stage"
const OutputWindow& program_output();  // "program-output", "output_closed", target "output"

// Where a window opens.
struct Placement {
  enum class Kind : uint8_t {
    Windowed,        // 960 x 540, framed, centred, in the taskbar
    OnMonitor,       // 1280 x 720 frameless on top at the monitor's corner, full screen there once loaded
    NoMonitorKnown,  // full screen was asked for but no monitor is listed: 1280 x 720 frameless on top
  };
  Kind kind = Kind::Windowed;
  framework::Monitor monitor;  // OnMonitor
};

// What the program plugs in; tests put their own in place.
struct OutputPorts {
  // The extra browser arguments of the program's own windows.
  std::vector<std::string> browser_args;
  // Starts the watch of the window's monitor (default: the display module's
  // output monitor watch) with the label, the monitor's corner, the name the
  // operator knows the window by and the log target.
  std::function<void(framework::AppHandle&, const std::string& label, int32_t x, int32_t y, const std::string& name,
                     const std::string& log_target)>
      start_monitor_watch;
  // Runs the page-load check (default: the process runtime).
  base::Runtime* runtime = nullptr;
};

// The ports the commands open windows with (tests put their own in place;
// the browser arguments come from the display's hooks).
void set_output_ports(OutputPorts ports);
OutputPorts output_ports();

// Opens the window unless one with its label exists (then nothing, not even
// a move or the focus). A window system refusal is logged ("failed to create
// <label> window: <why>") and answered as the plain message <why>.
Result<void> open_output_window(framework::AppHandle& app, const OutputWindow& window, const Placement& placement,
                                const OutputPorts& ports);

// After PAGE_LOAD_LIMIT: a warning when the page never finished loading and
// the window is still there (likely a black window).
base::Task<void> watch_page_load(base::Runtime& rt, framework::AppHandle app, std::string label,
                                 std::string log_target, std::shared_ptr<std::atomic<bool>> loaded);

// On the monitor whose corner is (x, y) when both are given and listed, else
// as a window (with a warning when a position was given but not found).
Result<void> stage_open(framework::AppHandle& app, std::optional<int32_t> x, std::optional<int32_t> y,
                        const OutputPorts& ports);
// On the first monitor away from (0, 0); else on the first one, or without a
// monitor when none is listed, with a warning; windowed when asked.
Result<void> output_open(framework::AppHandle& app, bool windowed, const OutputPorts& ports);

// How output_close waits for the window to go.
struct CloseWait {
  const base::Clock* clock = nullptr;                          // null: the system clock
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
};
// Asks the program output to close, waits up to CLOSE_LIMIT_MS for it to go
// (a warning when it stays), then brings the operator window forward.
void output_close(framework::AppHandle& app, const CloseWait& wait = {});
// Asks the stage display to close and brings the operator window forward;
// waits for nothing.
void stage_close(framework::AppHandle& app);

// One entry of the monitor list.
struct MonitorEntry {
  std::string name;  // "" when the monitor tells none
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  double scale = 1.0;
  bool primary = false;
  std::optional<std::string> occupied_by;  // the output window whose corner lies on it
  bool operator==(const MonitorEntry&) const = default;
};
VANTORA_RECORD(MonitorEntry);

// The monitors in the window system's order; the display window, then the
// program output, then the stage display claim the monitor holding their
// outer corner, a later one replacing an earlier one.
std::vector<MonitorEntry> monitor_list(framework::AppHandle& app);

}  // namespace vantora::broadcast_outputs
