// The zoom bar under a page in interaction mode, and the Ctrl zoom keys of
// page windows.
#include <map>
#include <mutex>
#include <set>

#include "app/base/channel.h"
#include "app/base/runtime.h"
#include "app/base/thread.h"
#include "app/capture/web_page/web_page.h"
#include "app/shell/log.h"

namespace vantora::web_page {

namespace {

// Holds the last wanted position for each page label. It is kept apart from the bar's window, so a
// position that arrives while the bar is still being built waits here until finish_zoom_bar reads
// it.
base::Mutex<std::map<std::string, Point>>& bar_positions() {
  static base::Mutex<std::map<std::string, Point>> m("zoom bar positions");
  return m;
}

// A label in this set claims the building of that page's bar. Inserting it in show_zoom_bar
// decides which caller builds, and finish_zoom_bar takes it out again.
base::Mutex<std::set<std::string>>& bars_in_creation() {
  static base::Mutex<std::set<std::string>> m("zoom bars in creation");
  return m;
}

void op(framework::AppHandle& app, const std::string& label, framework::WindowOp::Kind kind, double a = 0,
        double b = 0) {
  framework::WindowOp o;
  o.kind = kind;
  o.a = a;
  o.b = b;
  (void)app.window_op(label, o);
}

void place_zoom_bar(framework::AppHandle& app, const std::string& page_label, const std::string& bar, Point at) {
  op(app, bar, framework::WindowOp::SetPosition, at.x, at.y);
  op(app, bar, framework::WindowOp::Show);
  op(app, page_label, framework::WindowOp::Focus);  // the bar never keeps the keyboard
}

void finish_zoom_bar(framework::AppHandle& app, const std::string& page_label, const std::string& bar,
                     const framework::FwResult<void>& built) {
  // The claim is released before the early returns below. If a failed build kept it, later calls
  // of show_zoom_bar for this page would stop at the insert and no bar would be tried again.
  bars_in_creation().lock_ignoring_poison()->erase(page_label);
  if (!built) {
    write_diag_log("broadcast", "Web page: no zoom bar (" + built.error().message + ")", "warn");
    return;
  }
  // The page can close while its bar is being built. web_page_bar_close may then have found no bar
  // window to destroy, so the late bar is destroyed here.
  if (!app.window_info(page_label)) {
    op(app, bar, framework::WindowOp::Destroy);
    return;
  }
  // A window that cannot be resized takes its page's own size unless told.
  op(app, bar, framework::WindowOp::SetSize, 380, 48);
  std::optional<Point> at;
  {
    // The lock covers only the copy of the position and is released before the window calls below.
    auto g = bar_positions().lock_ignoring_poison();
    if (auto it = g->find(page_label); it != g->end()) at = it->second;
  }
  // Interaction may have ended during the build. The bar then stays hidden, as it was created, and
  // the next show_zoom_bar finds it ready.
  if (at && web_page_is_interacting(page_label)) place_zoom_bar(app, page_label, bar, *at);
}

// The bar's close button turns interaction off; the bar stays for next time.
void zoom_bar_close_requested(framework::AppHandle& app, const std::string& page_label,
                              const framework::WindowEvent& e) {
  if (e.kind != framework::WindowEventKind::CloseRequested) return;
  e.prevent_close();
  // The page's source id comes from the same lookup as the bar's state.
  const std::string state = web_page_bar_state(*bar_label_of(page_label));
  // Parsing with exceptions turned off gives a discarded value for malformed text. That value is
  // not an object, so the close request then changes nothing.
  auto parsed = records::Json::parse(state, nullptr, false);
  if (parsed.is_object() && parsed.contains("sourceId")) {
    (void)web_page_interact(app, parsed["sourceId"].get<std::string>(), false);
  }
}

// Each path through this task ends by posting finish_zoom_bar, also when the page is already gone,
// because only that step releases the claim in bars_in_creation.
void create_zoom_bar_task(framework::AppHandle app, std::string page_label, std::string bar) {
  framework::FwResult<void> built;
  if (!app.window_info(page_label)) {
    built = framework::fw_fail("window not found: " + page_label);
  } else {
    framework::WindowConfig c;
    c.label = bar;
    c.url = "index.html?role=zoom-bar";
    c.title = "Vantora Web Page zoom";
    c.width = 380;
    c.height = 48;
    make_fixed_tool_window(c);
    // Hidden until finish_zoom_bar has set its size and position, so it does not appear first in
    // the wrong place.
    c.visible = false;
    c.parent = page_label;
    c.background_color = "rgba(10,10,10,1)";
    built = app.create_window(c, [page_label](framework::AppHandle& a, const framework::WindowEvent& e) {
      zoom_bar_close_requested(a, page_label, e);
    });
  }
  app.run_on_main([app, page_label, bar, built]() mutable { finish_zoom_bar(app, page_label, bar, built); });
}

struct ZoomKeyMessage {
  framework::AppHandle app;  // each with its own, so one thread serves every run of a test program
  std::string label;
  ZoomStep step;
};
// The mutex guards both the channel pointer and the thread handle. The thread holds its own share
// of the channel, so resetting the pointer here does not destroy a channel it is still reading.
struct ZoomKeys {
  std::mutex m;
  std::shared_ptr<base::Channel<ZoomKeyMessage>> channel;  // none until the first key, and after the stop
  base::JoinHandle thread;
};
// Never destroyed: its thread is ended by the exit step, not by the
// process's teardown.
ZoomKeys& zoom_keys() {
  static ZoomKeys* k = new ZoomKeys;
  return *k;
}

}  // namespace

void show_zoom_bar(framework::AppHandle& app, const std::string& page_label, int32_t x, int32_t y) {
  auto bar = bar_label_of(page_label);
  if (!bar) return;
  (*bar_positions().lock_ignoring_poison())[page_label] = Point{x, y};
  // The position is stored before this check and before the insert below, which lets a build under
  // way pick it up. If a first call asks for (100, 700) and a second for (300, 700) before the
  // build is finished, the second only stores its point, and finish_zoom_bar places the bar at
  // (300, 700).
  if (app.window_info(*bar)) return place_zoom_bar(app, page_label, *bar, Point{x, y});
  if (!bars_in_creation().lock_ignoring_poison()->insert(page_label).second) return;  // its completion places it
  // Built off the event loop, which it needs.
  base::global_runtime().post([app, page_label, bar = *bar]() mutable { create_zoom_bar_task(app, page_label, bar); });
}

// Keeps the window and its stored position, unlike web_page_bar_close. A bar still being built is
// not reached here; finish_zoom_bar checks the interaction state for that case.
void hide_zoom_bar(framework::AppHandle& app, const std::string& page_label) {
  auto bar = bar_label_of(page_label);
  if (bar && app.window_info(*bar)) op(app, *bar, framework::WindowOp::Hide);
}

void web_page_bar_close(framework::AppHandle& app, const std::string& page_label) {
  bar_positions().lock_ignoring_poison()->erase(page_label);
  auto bar = bar_label_of(page_label);
  if (bar && app.window_info(*bar)) op(app, *bar, framework::WindowOp::Destroy);
}

void web_page_bar_follow(framework::AppHandle& app, const std::string& page_label) {
  if (!web_page_is_interacting(page_label)) return;
  auto w = app.window_info(page_label);
  if (!w) return;
  // An outer size of zero or less counts as not reported, and the inner size stands in for it.
  const int ow = w->outer_width > 0 ? w->outer_width : w->width;
  const int oh = w->outer_height > 0 ? w->outer_height : w->height;
  auto monitors = app.monitors();
  const framework::Monitor* on = nullptr;
  for (const auto& m : monitors) {
    // The monitor is chosen by the window's centre, in 64 bits so that the sums cannot overflow. A
    // window at x 1800 and 400 wide has its centre at 2000: a monitor covering 0 to 1919 fails the
    // test and its neighbour starting at 1920 passes. The upper bounds are exclusive, so a centre
    // on a shared edge belongs to one side.
    const int64_t cx = int64_t{w->x} + ow / 2, cy = int64_t{w->y} + oh / 2;
    if (cx >= m.x && cx < int64_t{m.x} + m.width && cy >= m.y && cy < int64_t{m.y} + m.height) on = &m;
  }
  // With the centre on no monitor, the bar and its stored position stay as they were.
  if (!on) return;
  const Rect work = work_area_of(*on);
  auto bar = bar_label_of(page_label);
  std::optional<std::pair<uint32_t, uint32_t>> bar_size;
  std::optional<framework::WindowInfo> bar_info;
  if (bar) bar_info = app.window_info(*bar);
  if (bar_info && bar_info->outer_width > 0) {
    bar_size = std::make_pair(static_cast<uint32_t>(bar_info->outer_width), static_cast<uint32_t>(bar_info->outer_height));
  }
  // Negative sizes become 0 before the cast, since -1 would turn into 4294967295 as an unsigned
  // number.
  Rect window{w->x, w->y, static_cast<uint32_t>(std::max(0, ow)), static_cast<uint32_t>(std::max(0, oh))};
  Point at = bar_follow_position(window, work, on->scale_factor, bar_size);
  (*bar_positions().lock_ignoring_poison())[page_label] = at;
  if (bar_info) op(app, *bar, framework::WindowOp::SetPosition, at.x, at.y);
}

void send_zoom_key(framework::AppHandle& app, const std::string& page_label, ZoomStep step) {
  ZoomKeys& k = zoom_keys();
  std::lock_guard l(k.m);
  // Checked under the lock, so two first keys arriving together start one thread between them.
  if (!k.channel) {
    auto channel = std::make_shared<base::Channel<ZoomKeyMessage>>();
    k.channel = channel;
    auto t = base::spawn_named_thread("web-page-zoom-keys", [channel] {
      while (auto msg = channel->recv()) {
        framework::AppHandle app = msg->app;
        // The step runs on the event loop, after the key's handler returned.
        app.run_on_main([msg = *msg]() mutable { web_page_zoom_step_by_label(msg.app, msg.label, msg.step); });
      }
    });
    if (t) {
      k.thread = std::move(*t);
    } else {
      write_diag_log("broadcast", "Web page: could not start the zoom keys' thread", "warn");
      // The closed channel stays in place on purpose of this check: later keys find it set and do
      // not try to start the thread again.
      k.channel->close();
    }
  }
  (void)k.channel->send(ZoomKeyMessage{app, page_label, step});
}

void stop_zoom_keys_thread() {
  base::JoinHandle t;
  {
    ZoomKeys& k = zoom_keys();
    std::lock_guard l(k.m);
    // Closing is what ends the thread's wait. Dropping the pointer alone would not, because the
    // thread has its own share of the channel.
    if (k.channel) k.channel->close();
    k.channel.reset();
    t = std::move(k.thread);
  }
  // Joined after the lock is released, so a caller of send_zoom_key does not wait for the thread
  // to end. The handle is not joinable if no key ever started a thread.
  if (t.joinable()) t.join();
}

void stop_web_pages() {
  stop_web_page_captures();
  stop_zoom_keys_thread();
}

}  // namespace vantora::web_page
