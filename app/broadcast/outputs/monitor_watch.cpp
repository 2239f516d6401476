/*
 * Polls the window system for one output window and keeps that window off the wrong screen. Each
 * tick, run_monitor_watch takes a snapshot through WatchWindows and passes it to
 * judge_monitor_watch, which updates the MonitorWatch record and returns a verdict; the task then
 * hides, restores or closes the window. The record already counts the window as hidden or back
 * when the verdict is returned, so a verdict must be carried out or the two drift apart. Each task
 * keeps its own record, carried from tick to tick.
 */
#include "app/broadcast/outputs/monitor_watch.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/shell/log.h"
#include "framework/app.h"

namespace vantora::broadcast_outputs {

VANTORA_RECORD(OutputMonitorLost) {
  static const records::RecordDesc<OutputMonitorLost> d("OutputMonitorLost", {
      records::field<&OutputMonitorLost::what>("what"),
      records::field<&OutputMonitorLost::stuck>("stuck"),
  });
  return d;
}

namespace {

bool same_position(const MonitorInfo& a, int32_t x, int32_t y) { return a.x == x && a.y == y; }

// The window belongs to the operator's monitor only when both carry the same
// name and position (an unnamed monitor is never taken for the operator's).
bool is_operators(const MonitorInfo& window, const std::optional<MonitorInfo>& op) {
  return op && op->name && window.name && *op->name == *window.name && op->x == window.x && op->y == window.y;
}

std::string optional_name(const std::optional<std::string>& name) {
  if (!name) return "None";
  std::string out = "Some(\"";
  for (char c : *name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\")";
}

std::string monitor_text(const MonitorInfo& m) {
  return fmt::format("({}, ({}, {}))", optional_name(m.name), m.x, m.y);
}

std::string optional_monitor(const std::optional<MonitorInfo>& m) {
  return m ? "Some(" + monitor_text(*m) + ")" : "None";
}

}  // namespace

bool matches_target(const MonitorWatch& w, const MonitorInfo& m) {
  // A named target is matched by name alone, so it is still found after the arrangement moves it.
  // Two monitors of the same name both match, which is why the code below counts matches. Position
  // decides only for a target without a name.
  if (w.target_name) return m.name && *m.name == *w.target_name;
  return same_position(m, w.target_x, w.target_y);
}

uint64_t match_count(const MonitorWatch& w, const MonitorList& list) {
  return static_cast<uint64_t>(std::count_if(list.begin(), list.end(), [&](const auto& m) { return matches_target(w, m); }));
}

MonitorWatch new_monitor_watch(const MonitorList& list, int32_t x, int32_t y) {
  MonitorWatch w;
  // With the starting list stored, an unchanged first tick already counts towards stability.
  w.last_list = list;
  w.target_x = x;
  w.target_y = y;
  for (const auto& m : list)
    if (same_position(m, x, y)) {
      w.target_name = m.name;
      break;
    }
  // Counted after target_name is set, since matching depends on it. Two monitors named "HDMI" give
  // 2; if nothing is listed at (x, y), the target stays unnamed and the count is 0.
  w.expected_matches = match_count(w, list);
  return w;
}

// Decides from the number of matching monitors first and from the window's own place second.
// `expected` tells a complete set of same-named monitors from one that has lost a member.
WatchPlacement window_off_target(const MonitorWatch& w, const MonitorList& list, const std::optional<MonitorInfo>& window,
                            const std::optional<MonitorInfo>& op, uint64_t expected) {
  if (list.empty()) return WatchPlacement::CannotTell;
  const uint64_t c = match_count(w, list);
  // One monitor left that is the target: wherever the window is, it is there.
  if (list.size() == 1 && c == 1) return WatchPlacement::OnTarget;
  // The target is gone, so the window is off it even when its own monitor cannot be read.
  if (c == 0) return WatchPlacement::OffTarget;
  if (!window) return WatchPlacement::CannotTell;
  if (!matches_target(w, *window)) return WatchPlacement::OffTarget;
  if (!op) return WatchPlacement::OnTarget;
  // Whole records are compared, so unlike in is_operators, two unnamed monitors at the same
  // position count as the same one.
  if (!(*window == *op)) return WatchPlacement::OnTarget;
  // The window shares the operator's monitor: only a sole match, or the
  // target position itself, counts as placed.
  const bool placed = op->x == w.target_x ? (c == 1 || op->y == w.target_y) : c == 1;
  // Example: two "HDMI" monitors at x 0 and 1920, target x 1920, window and operator both at 0.
  // The name matches, but c is 2 and the operator is not at the target position, so the window is
  // off target.
  if (!placed) return WatchPlacement::OffTarget;
  // A sole match is not enough if two were expected: the one left is the operator's, and the
  // missing twin may have been the target.
  return c >= expected ? WatchPlacement::OnTarget : WatchPlacement::OffTarget;
}

bool target_is_back(const MonitorWatch& w, const MonitorList& list, const std::optional<MonitorInfo>& op,
                    uint64_t expected) {
  if (list.empty()) return false;
  const uint64_t c = match_count(w, list);
  if (list.size() == 1 && c == 1) return true;
  // At least one match is required even when the watch began with none expected.
  if (c < std::max<uint64_t>(expected, 1)) return false;
  // Without same-named twins, any match is the target. With twins, the loop below wants a match
  // other than the operator's monitor.
  if (expected < 2) return true;
  for (const auto& m : list) {
    if (!matches_target(w, m)) continue;
    if (!op) return true;
    if (w.target_name) {
      if (m.name != op->name || m.x != op->x || m.y != op->y) return true;
    } else {
      // A monitor without a name counts as different from the operator's, because nothing proves
      // them the same.
      const bool name_differs = !m.name || !op->name || *m.name != *op->name;
      if (name_differs || !same_position(*op, w.target_x, w.target_y)) return true;
    }
  }
  return false;
}

// The steps depend on their order: count stability, follow a deliberate move, place the window,
// adjust the expected count, and only then decide. The record changes even on ticks that return
// Keep, so call this exactly once per tick.
WatchVerdict judge_monitor_watch(MonitorWatch& w, const MonitorList& list, const std::optional<MonitorInfo>& window,
                                 const std::optional<MonitorInfo>& op, bool fullscreen) {
  // An empty list from a failed listing is a change too: the count restarts when the list fails
  // and again when it recovers.
  if (list == w.last_list) {
    ++w.stable_ticks;
  } else {
    w.last_list = list;
    w.stable_ticks = 0;
  }
  // Eight unchanged ticks of 500 ms, about 4 seconds.
  const bool stable = w.stable_ticks >= WATCH_STABLE_TICKS;

  // A fullscreen window dragged to another monitor (not the operator's) once
  // the arrangement has settled: that monitor becomes the target.
  if (fullscreen && stable && w.on_target && !w.hidden && !list.empty() && op && match_count(w, list) > 0 && window &&
      window->name && !matches_target(w, *window) && !is_operators(*window, op)) {
    // The old target must still be listed to get here. A window whose monitor vanished may be
    // moved by the system, and its landing place must not become the target.
    w.target_name = window->name;
    w.target_x = window->x;
    w.target_y = window->y;
    // The old count belonged to the old target and would make the new one look short or complete
    // by mistake.
    w.expected_matches = match_count(w, list);
    w.shortfall_ticks = 0;
    w.missing_ticks = 0;
  }

  // Updated after the follow step, which needs the previous tick's value: a move is followed only
  // if the window was on its target one tick earlier.
  w.on_target = fullscreen && !w.hidden && window && matches_target(w, *window);
  const WatchPlacement placement = window_off_target(w, list, window, op, w.expected_matches);

  if (fullscreen && !w.hidden && placement == WatchPlacement::OnTarget) {
    if (window && w.target_name && matches_target(w, *window)) {
      // A named target may have moved with the arrangement. Its latest position is kept so that
      // restore_output_window can choose between same-named monitors.
      w.target_x = window->x;
      w.target_y = window->y;
    }
    const uint64_t c = match_count(w, list);
    if (c < w.expected_matches) {
      // A short list for three ticks in a row is the new normal.
      if (++w.shortfall_ticks >= WATCH_SHORTFALL_TICKS) {
        w.expected_matches = c;
        w.shortfall_ticks = 0;
      }
    } else {
      // A larger count is adopted at once, while a smaller one has to last three ticks on target.
      // A brief gap in the listing therefore does not lower the bar.
      w.expected_matches = c;
      w.shortfall_ticks = 0;
    }
  } else {
    w.shortfall_ticks = 0;
  }

  // An empty list means the listing failed: nothing is decided on it.
  if (list.empty()) return WatchVerdict::Keep;
  // While hidden, only the return of the target matters, not where the window is. missing_ticks
  // carries on from the 2 that led to hiding, so giving up comes 18 counted ticks later, 20 in all
  // or about 10 seconds; ticks with an empty list do not count.
  if (w.hidden) {
    if (target_is_back(w, list, op, w.expected_matches)) {
      w.missing_ticks = 0;
      // Cleared before the window is actually shown; run_monitor_watch sets it again if the target
      // disappears while the window is being put back.
      w.hidden = false;
      return WatchVerdict::CameBack;
    }
    return ++w.missing_ticks >= WATCH_GIVE_UP_TICKS ? WatchVerdict::GiveUp : WatchVerdict::Keep;
  }
  if (!fullscreen && match_count(w, list) > 0) {
    w.missing_ticks = 0;  // a windowed output may sit anywhere while its monitor exists
    return WatchVerdict::Keep;
  }
  switch (placement) {
    // An unclear tick leaves missing_ticks alone, neither adding to the absence nor ending it.
    case WatchPlacement::CannotTell: return WatchVerdict::Keep;
    case WatchPlacement::OnTarget: w.missing_ticks = 0; return WatchVerdict::Keep;
    case WatchPlacement::OffTarget:
      ++w.missing_ticks;
      if (w.missing_ticks >= WATCH_GIVE_UP_TICKS) return WatchVerdict::GiveUp;
      // A single off-target tick is tolerated; the second, about half a second later, hides the
      // window. An on-target tick in between starts the count over.
      if (w.missing_ticks >= WATCH_HIDE_TICKS) {
        w.hidden = true;
        return WatchVerdict::Hide;
      }
      return WatchVerdict::Keep;
  }
  return WatchVerdict::Keep;
}

// An unnamed target reads as "expected None", and a monitor as (Some("HDMI"), (1920, 0)).
std::string watch_detail(const MonitorWatch& w, const MonitorList& list, const std::optional<MonitorInfo>& window,
                         const std::optional<MonitorInfo>& op) {
  std::string listed;
  for (const auto& m : list) {
    if (!listed.empty()) listed += ", ";
    listed += monitor_text(m);
  }
  return fmt::format("expected {}; listed [{}]; window on {}; operator on {}", optional_name(w.target_name), listed,
                     optional_monitor(window), optional_monitor(op));
}

// Picks a monitor in three grades: a match at the target position, then any match that is not the
// operator's, then any match at all. The pointers refer into `list`, which has to stay unchanged
// until the window is placed.
void restore_output_window(WatchWindows& windows, const MonitorWatch& w) {
  const auto op = windows.operator_monitor();
  const auto list = windows.monitors();
  const MonitorInfo* at_target = nullptr;
  const MonitorInfo* candidate = nullptr;
  const MonitorInfo* any_match = nullptr;
  for (const auto& m : list) {
    if (!matches_target(w, m)) continue;
    if (!any_match) any_match = &m;
    // Skipped only after any_match is noted, so the operator's monitor remains the last resort.
    if (op && m == *op) continue;
    if (!candidate) candidate = &m;
    if (!at_target && same_position(m, w.target_x, w.target_y)) at_target = &m;
  }
  const MonitorInfo* pick = at_target ? at_target : candidate ? candidate : any_match;
  // Full screen goes off first so that the window can be moved, and on again only once it stands
  // on the chosen monitor, since full screen fills the monitor the window is on.
  windows.set_fullscreen(false);
  if (pick) windows.set_position(pick->x, pick->y);
  windows.show();
  windows.set_fullscreen(true);
  // Last, because showing the output or making it full screen can take the focus from the
  // operator.
  windows.focus_operator();
}

namespace {

// Parks before the window closes and reports after it. Both callbacks are optional, and an empty
// one is skipped.
void give_up(WatchWindows& windows, const WatchOptions& o, bool stuck) {
  if (o.park) o.park();
  windows.close();
  windows.focus_operator();
  if (o.lost) o.lost(o.title, stuck);
}

}  // namespace

// The window handle, record and options are taken by value, so they live in the coroutine across
// its sleeps. `rt` is only a reference and must outlive the task.
base::Task<void> run_monitor_watch(base::Runtime& rt, std::shared_ptr<WatchWindows> windows, MonitorWatch w,
                                   WatchOptions o) {
  for (;;) {
    co_await rt.sleep_for(std::chrono::milliseconds(WATCH_TICK_MS));
    // A window closed by other means ends the watch quietly, without calling `lost`.
    if (!windows->exists()) co_return;
    auto window = windows->window_monitor();
    auto op = windows->operator_monitor();
    auto list = windows->monitors();
    const bool fullscreen = windows->fullscreen();
    const auto verdict = judge_monitor_watch(w, list, window, op, fullscreen);
    if (verdict == WatchVerdict::Keep) continue;
    // Built after the judgement, so it names the target as the judge left it.
    const std::string detail = watch_detail(w, list, window, op);
    if (verdict == WatchVerdict::Hide) {
      write_diag_log(o.log_target, o.title + ": not on its display; hidden from this screen until it comes back (" +
                                       detail + ")", "warn");
      windows->hide();
      windows->focus_operator();
      continue;
    }
    if (verdict == WatchVerdict::GiveUp) {
      write_diag_log(o.log_target, o.title + ": its display was disconnected; closing it rather than showing it on "
                                             "this screen (" + detail + ")", "warn");
      give_up(*windows, o, false);
      co_return;
    }
    write_diag_log(o.log_target, o.title + ": its display came back (" + detail + ")", "info");
    // Shared by both kinds of retry, wrong monitor and not full screen, so one return of the
    // display leads to at most two restore attempts.
    bool retried = false;
    for (;;) {
      restore_output_window(*windows, w);
      // Gives the window system 1.5 seconds to finish the move before the result is read back; the
      // snapshot from before the restore says nothing about it.
      co_await rt.sleep_for(std::chrono::milliseconds(WATCH_SETTLE_MS));
      auto l = windows->monitors();
      auto o_mon = windows->operator_monitor();
      const bool fs = windows->fullscreen();
      auto win = windows->window_monitor();
      const bool back = target_is_back(w, l, o_mon, w.expected_matches);
      const WatchPlacement p = window_off_target(w, l, win, o_mon, w.expected_matches);
      if (!back || p == WatchPlacement::CannotTell) {
        // The display went away again or the result is unclear, so the judge goes back to waiting.
        // It set missing_ticks to 0 when the display came back, so the full 20 ticks run again.
        w.hidden = true;
        windows->hide();
        windows->focus_operator();
        break;
      }
      if (fs || p == WatchPlacement::OffTarget) {
        if (p == WatchPlacement::OffTarget) {
          if (retried) {
            write_diag_log(o.log_target,
                           o.title + ": could not go back onto its display; closing it rather than showing it on this screen",
                           "warn");
            // Off target after the second attempt although the display is there: reported as
            // stuck, unlike a lost display.
            give_up(*windows, o, true);
            co_return;
          }
          retried = true;
          continue;
        }
        break;
      }
      // On target but not full screen: restored once more, then accepted as it is.
      if (retried) break;
      retried = true;
    }
  }
}

// ---- over the framework ------------------------------------------------------

namespace {

MonitorInfo to_info(const framework::Monitor& m) {
  MonitorInfo i;
  // An empty name becomes no name; otherwise all nameless monitors would match each other by name.
  if (!m.name.empty()) i.name = m.name;
  i.x = m.x;
  i.y = m.y;
  return i;
}

// Asks the framework afresh on every call and keeps only the handle and the label, so two calls in
// one tick may see different states.
class AppWatchWindows final : public WatchWindows {
 public:
  AppWatchWindows(framework::AppHandle app, std::string label) : app_(app), label_(std::move(label)) {}

  bool exists() override { return app_.window_info(label_).has_value(); }
  std::optional<MonitorInfo> window_monitor() override { return monitor_of(label_); }
  std::optional<MonitorInfo> operator_monitor() override { return monitor_of(OPERATOR_WINDOW_LABEL); }
  MonitorList monitors() override {
    MonitorList out;
    for (const auto& m : app_.monitors()) out.push_back(to_info(m));
    return out;
  }
  bool fullscreen() override {
    auto info = app_.window_info(label_);
    // A window that cannot be read counts as full screen, which keeps it under the strict rules;
    // false could let the judge clear missing_ticks.
    return info ? info->fullscreen : true;
  }
  void hide() override { op(framework::WindowOp::Hide); }
  void show() override { op(framework::WindowOp::Show); }
  void close() override { op(framework::WindowOp::Close); }
  void set_fullscreen(bool on) override { op(framework::WindowOp::SetFullscreen, on); }
  void set_position(int32_t x, int32_t y) override {
    framework::WindowOp o;
    o.kind = framework::WindowOp::SetPosition;
    o.a = x;
    o.b = y;
    (void)app_.window_op(label_, o);
  }
  void focus_operator() override { focus_operator_window(app_); }

 private:
  void op(framework::WindowOp::Kind kind, bool flag = false) {
    framework::WindowOp o;
    o.kind = kind;
    o.flag = flag;
    (void)app_.window_op(label_, o);
  }
  // The centre is tried first because a window may overhang its monitor: at x 1900 with width 1920
  // its corner is on the left screen, but its centre, 2860, is on the one starting at 1920.
  std::optional<MonitorInfo> monitor_of(const std::string& label) {
    auto info = app_.window_info(label);
    if (!info) return std::nullopt;
    const auto list = app_.monitors();
    const int cx = info->x + info->width / 2;
    const int cy = info->y + info->height / 2;
    auto inside = [](const framework::Monitor& m, int x, int y) {
      // Right and bottom edges are excluded, so a point on the border of two adjoining monitors
      // belongs to just one of them.
      return x >= m.x && y >= m.y && x < m.x + m.width && y < m.y + m.height;
    };
    for (const auto& m : list)
      if (inside(m, cx, cy)) return to_info(m);
    for (const auto& m : list)
      if (inside(m, info->x, info->y)) return to_info(m);
    return std::nullopt;
  }

  framework::AppHandle app_;
  std::string label_;
};

}  // namespace

void announce_monitor_lost(framework::AppHandle& app, const OutputMonitorLost& lost) {
  base::catch_panic([&] { app.emit_json("output_monitor_lost", records::to_json(lost)); });
}

void focus_operator_window(framework::AppHandle& app) {
  auto labels = app.window_labels();
  // Without an operator window there is nothing to bring forward.
  if (std::find(labels.begin(), labels.end(), OPERATOR_WINDOW_LABEL) == labels.end()) return;
  // Shown before it is focused, since a hidden window cannot usefully take the focus.
  framework::WindowOp show;
  show.kind = framework::WindowOp::Show;
  (void)app.window_op(OPERATOR_WINDOW_LABEL, show);
  framework::WindowOp focus;
  focus.kind = framework::WindowOp::Focus;
  (void)app.window_op(OPERATOR_WINDOW_LABEL, focus);
}

void start_monitor_watch(framework::AppHandle& app, const std::string& label, int32_t x, int32_t y,
                         WatchOptions options) {
  auto windows = app_watch_windows(app, label);
  // Taken before the task is spawned, so the target is the monitor at (x, y) at the time of the
  // call and not one tick later.
  auto record = new_monitor_watch(windows->monitors(), x, y);
  // The callback runs long after this function returns, so it holds its own copy of the handle
  // instead of the caller's reference.
  framework::AppHandle handle = app;
  // Replaces any `lost` the caller has set; `park` is passed on untouched.
  options.lost = [handle](const std::string& what, bool stuck) mutable {
    announce_monitor_lost(handle, OutputMonitorLost{what, stuck});
  };
  auto& rt = base::global_runtime();
  rt.spawn(run_monitor_watch(rt, std::move(windows), std::move(record), std::move(options)));
}

std::shared_ptr<WatchWindows> app_watch_windows(framework::AppHandle& app, std::string label) {
  return std::make_shared<AppWatchWindows>(app, std::move(label));
}

void start_output_monitor_watch(framework::AppHandle& app, const std::string& label, int32_t x, int32_t y,
                                const std::string& title, const std::string& log_target) {
  // The two empty callbacks are park and lost: start_monitor_watch fills in lost, and give_up
  // skips the empty park.
  start_monitor_watch(app, label, x, y, WatchOptions{title, log_target, {}, {}});
}

}  // namespace vantora::broadcast_outputs
