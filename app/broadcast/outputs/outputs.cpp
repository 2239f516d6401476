/*
 * Opens and closes the stage display and the program output, and reports which monitor each output
 * window sits on. stage_open and output_open turn a request into a Placement and hand it to
 * open_output_window, which creates the window and attaches a listener. Once the page has loaded,
 * that listener makes a window placed on a monitor full screen. It shares a loaded flag with
 * watch_page_load, which runs later on a runtime and warns if the flag is still unset. No window
 * state is kept here: whether a window exists is asked of the application by label each time.
 */
#include "app/broadcast/outputs/outputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/base/panic.h"
#include "app/broadcast/outputs/monitor_watch.h"
#include "app/shell/log.h"

namespace vantora::broadcast_outputs {

// The JSON members come out in this order, and occupied_by is written as "occupiedBy", null when
// empty.
VANTORA_RECORD(MonitorEntry) {
  static const records::RecordDesc<MonitorEntry> d("MonitorEntry", {
      records::field<&MonitorEntry::name>("name"),
      records::field<&MonitorEntry::x>("x"),
      records::field<&MonitorEntry::y>("y"),
      records::field<&MonitorEntry::width>("width"),
      records::field<&MonitorEntry::height>("height"),
      records::field<&MonitorEntry::scale>("scale"),
      records::field<&MonitorEntry::primary>("primary"),
      records::field<&MonitorEntry::occupied_by>("occupiedBy"),
  });
  return d;
}

// The static is built at the first call and lives as long as the process, so the returned
// reference stays valid.
const OutputWindow& stage_display() {
  static const OutputWindow w{std::string(STAGE_LABEL), "Vantora \u2014 Stage Display", "stage_output_closed", "stage"};
  return w;
}

const OutputWindow& program_output() {
  static const OutputWindow w{std::string(PROGRAM_LABEL), "Vantora \u2014 Program Output", "output_closed", "output"};
  return w;
}

namespace {

// Guards process_ports(), which hands out a bare reference, so it is to be called with this lock
// held.
std::mutex ports_m;
OutputPorts& process_ports() {
  static OutputPorts p;
  return p;
}

// Opening is "create unless open": two opens at once must not both try.
std::mutex open_m;

bool window_exists(framework::AppHandle& app, std::string_view label) {
  const auto labels = app.window_labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The answer is dropped: a window may go between the caller's check and this request, and a
// refusal is then not reported.
void request(framework::AppHandle& app, std::string_view label, framework::WindowOp::Kind kind) {
  framework::WindowOp op;
  op.kind = kind;
  (void)app.window_op(std::string(label), op);
}

// Full screen is not part of the configuration, since the listener in open_output_window asks for
// it after the page has loaded. A windowed output returns early and so keeps the default frame,
// stacking and taskbar entry.
framework::WindowConfig window_config(const OutputWindow& window, const Placement& placement,
                                      const OutputPorts& ports) {
  framework::WindowConfig c;
  c.label = window.label;
  c.title = window.title;
  c.url = "index.html";
  c.background_color = "#000000";
  c.browser_args = ports.browser_args;
  if (placement.kind == Placement::Kind::Windowed) {
    c.width = 960;
    c.height = 540;
    c.center = true;
    return c;
  }
  c.width = 1280;
  c.height = 720;
  c.decorations = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  // With NoMonitorKnown the position stays unset and the window system chooses it.
  if (placement.kind == Placement::Kind::OnMonitor) {
    c.x = placement.monitor.x;
    c.y = placement.monitor.y;
  }
  return c;
}

// Gives, for example, "HDMI-2 (1280x720)", with "unnamed" in place of an empty name.
std::string monitor_text(const framework::Monitor& m) {
  return fmt::format("{} ({}x{})", m.name.empty() ? "unnamed" : m.name, m.width, m.height);
}

}  // namespace

void set_output_ports(OutputPorts ports) {
  std::lock_guard<std::mutex> l(ports_m);
  process_ports() = std::move(ports);
}

// Returns a copy, so the caller uses it without the lock and a later set_output_ports does not
// change it. The runtime pointer inside still has to outlive its users.
OutputPorts output_ports() {
  std::lock_guard<std::mutex> l(ports_m);
  return process_ports();
}

// The coroutine outlives the call that creates it, so it takes the handle, the strings and the
// flag by value. rt is a reference and must outlive the task.
base::Task<void> watch_page_load(base::Runtime& rt, framework::AppHandle app, std::string label,
                                 std::string log_target, std::shared_ptr<std::atomic<bool>> loaded) {
  co_await rt.sleep_for(PAGE_LOAD_LIMIT);
  // A window closed within the limit is no reason to warn, so its existence is asked after the
  // sleep, not before.
  if (loaded->load() || !window_exists(app, label)) co_return;
  write_diag_log(log_target,
                 label + " page still not loaded after 5s \u2014 output is likely a black window (check the display / "
                         "WebView2)",
                 "warn");
}

Result<void> open_output_window(framework::AppHandle& app, const OutputWindow& window, const Placement& placement,
                                const OutputPorts& ports) {
  // Held until the function returns, so the check and the creation are one step. Code called from
  // here, such as start_monitor_watch, must not open an output window on the same thread, or it
  // would wait for this lock for ever.
  std::lock_guard<std::mutex> opening(open_m);
  if (window_exists(app, window.label)) return {};
  // Owned jointly by the listener and the page-load check, as either may outlast the other.
  auto loaded = std::make_shared<std::atomic<bool>>(false);
  const bool on_monitor = placement.kind == Placement::Kind::OnMonitor;
  const int32_t mx = placement.monitor.x, my = placement.monitor.y;
  // Everything is captured by value because the events arrive after this call has returned. mx and
  // my mean something only when on_monitor is true.
  auto listener = [window, loaded, on_monitor, mx, my](framework::AppHandle& h, const framework::WindowEvent& e) {
    switch (e.kind) {
      case framework::WindowEventKind::PageLoadStarted:
        write_diag_log(window.log_target, "page load started: " + e.url, "info");
        break;
      case framework::WindowEventKind::PageLoadFinished: {
        loaded->store(true);
        write_diag_log(window.log_target, "page load finished", "info");
        if (on_monitor) {
          // The monitor chosen, not the one the window manager may have put
          // the window on.
          framework::WindowOp full;
          full.kind = framework::WindowOp::FullscreenOnMonitor;
          full.a = mx;
          full.b = my;
          (void)h.window_op(window.label, full);
        }
        request(h, window.label, framework::WindowOp::Focus);
        break;
      }
      case framework::WindowEventKind::Destroyed:
        write_diag_log(window.log_target, window.label + " window destroyed", "info");
        // Sent on destruction and not on the close request, so a close that is prevented announces
        // nothing.
        h.emit(window.closed_event, nullptr);
        break;
      default: break;
    }
  };
  auto created = app.create_window(window_config(window, placement, ports), listener);
  // Returning here means that a refused window gets neither a monitor watch nor a page-load check.
  if (!created) {
    write_diag_log(window.log_target, "failed to create " + window.label + " window: " + created.error().message,
                   "error");
    return fail(AppError::msg(created.error().message));
  }
  write_diag_log(window.log_target, window.label + " window created \u2014 waiting for page load", "info");
  // A window that was not placed on a monitor has no corner to be held to, so it gets no watch.
  if (on_monitor) {
    const std::string name = window.label == PROGRAM_LABEL ? "Program output" : "Stage display";
    if (ports.start_monitor_watch) ports.start_monitor_watch(app, window.label, mx, my, name, window.log_target);
    else start_output_monitor_watch(app, window.label, mx, my, name, window.log_target);
  }
  base::Runtime& rt = ports.runtime ? *ports.runtime : base::global_runtime();
  auto check = watch_page_load(rt, app, window.label, window.log_target, loaded);
  rt.spawn(std::move(check));
  return {};
}

Result<void> stage_open(framework::AppHandle& app, std::optional<int32_t> x, std::optional<int32_t> y,
                        const OutputPorts& ports) {
  Placement placement;
  // One coordinate alone counts as none and opens a window without a warning. A full pair must
  // equal a listed corner exactly: (1920, 0) finds a monitor at that corner, while (1921, 0) falls
  // back to a window.
  if (x && y) {
    const auto monitors = app.monitors();
    auto at = std::find_if(monitors.begin(), monitors.end(),
                           [&](const framework::Monitor& m) { return m.x == *x && m.y == *y; });
    if (at == monitors.end()) {
      write_diag_log("stage",
                     fmt::format("monitor at ({},{}) not found \u2014 opening the stage display as a window", *x, *y),
                     "warn");
    } else {
      placement = Placement{Placement::Kind::OnMonitor, *at};
    }
  }
  return open_output_window(app, stage_display(), placement, ports);
}

Result<void> output_open(framework::AppHandle& app, bool windowed, const OutputPorts& ports) {
  // open_output_window checks this again under its lock. Checking here first keeps the "opening"
  // lines out of the log when the window is already there.
  if (window_exists(app, PROGRAM_LABEL)) return {};
  if (windowed) {
    write_diag_log("output", "opening program-output in a window", "info");
    return open_output_window(app, program_output(), Placement{}, ports);
  }
  const auto monitors = app.monitors();
  // External is decided by position, not by the primary flag, so a monitor at (-1920, 0) counts
  // too. The first match in list order wins.
  auto external = std::find_if(monitors.begin(), monitors.end(),
                               [](const framework::Monitor& m) { return m.x != 0 || m.y != 0; });
  // A default Placement means Windowed, so the case without a monitor has to be named.
  Placement placement{Placement::Kind::NoMonitorKnown, {}};
  if (external != monitors.end()) placement = Placement{Placement::Kind::OnMonitor, *external};
  else if (!monitors.empty()) placement = Placement{Placement::Kind::OnMonitor, monitors.front()};
  write_diag_log("output",
                 fmt::format("opening program-output: {} monitor(s), target = {}", monitors.size(),
                             placement.kind == Placement::Kind::OnMonitor ? monitor_text(placement.monitor) : "none"),
                 "info");
  if (external == monitors.end()) {
    write_diag_log("output", "No external monitor detected. Program output will open on the primary display", "warn");
  }
  return open_output_window(app, program_output(), placement, ports);
}

void output_close(framework::AppHandle& app, const CloseWait& wait) {
  if (window_exists(app, PROGRAM_LABEL)) {
    const base::Clock& clock = wait.clock ? *wait.clock : *base::system_clock();
    request(app, PROGRAM_LABEL, framework::WindowOp::Close);
    // Time is taken from a monotonic clock, so a change of the wall clock neither shortens nor
    // stretches the wait. With 20 ms polls the limit of 1500 ms allows about 75 looks, and the
    // calling thread is blocked meanwhile.
    const int64_t asked = clock.monotonic_ms();
    while (window_exists(app, PROGRAM_LABEL) && clock.monotonic_ms() - asked < CLOSE_LIMIT_MS) {
      const std::chrono::milliseconds poll(CLOSE_POLL_MS);
      if (wait.sleep) wait.sleep(poll);
      else std::this_thread::sleep_for(poll);
    }
    // Asked once more because the window may have gone during the last poll. One that stays is
    // reported and left open.
    if (window_exists(app, PROGRAM_LABEL)) {
      write_diag_log("output", fmt::format("program-output still open {} ms after close", CLOSE_LIMIT_MS), "warn");
    }
  }
  focus_operator_window(app);
}

void stage_close(framework::AppHandle& app) {
  if (window_exists(app, STAGE_LABEL)) request(app, STAGE_LABEL, framework::WindowOp::Close);
  focus_operator_window(app);
}

std::vector<MonitorEntry> monitor_list(framework::AppHandle& app) {
  const auto monitors = app.monitors();
  // The first monitor flagged primary sets the corner, and entries are compared with that corner
  // below, so mirrored monitors at one position are all marked primary.
  std::optional<std::pair<int, int>> primary;
  for (const auto& m : monitors) {
    if (m.primary) {
      primary = std::pair{m.x, m.y};
      break;
    }
  }
  std::vector<MonitorEntry> out;
  out.reserve(monitors.size());
  for (const auto& m : monitors) {
    MonitorEntry e;
    e.name = m.name;
    e.x = m.x;
    e.y = m.y;
    // A negative size becomes 0 before the conversion, as -1 would otherwise turn into 4294967295.
    e.width = static_cast<uint32_t>(std::max(m.width, 0));
    e.height = static_cast<uint32_t>(std::max(m.height, 0));
    e.scale = m.scale_factor;
    e.primary = primary && primary->first == m.x && primary->second == m.y;
    out.push_back(std::move(e));
  }
  for (std::string_view label : {DISPLAY_LABEL, PROGRAM_LABEL, STAGE_LABEL}) {
    auto info = app.window_info(std::string(label));
    if (!info) continue;
    for (size_t i = 0; i < monitors.size(); ++i) {
      const auto& m = monitors[i];
      // The right and bottom edges are excluded, so with monitors at 0 and 1920, each 1920 wide, a
      // corner at x = 1920 belongs to the second. Index i fits out as well, which was filled in
      // the same order.
      if (m.x <= info->x && info->x < m.x + m.width && m.y <= info->y && info->y < m.y + m.height) {
        out[i].occupied_by = std::string(label);
        break;
      }
    }
  }
  return out;
}

}  // namespace vantora::broadcast_outputs
