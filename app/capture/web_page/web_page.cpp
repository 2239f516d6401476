/*
 * Runs web pages as picture sources: web_page_start opens a page in a window off the screens, and
 * a capture thread asks that window for snapshots at the requested rate, encodes the changed ones
 * as JPEG and puts them into the capture's slot. A registry under one mutex holds a slot per
 * source id, and a generation number settles which of two overlapping starts wins. Commands,
 * window events and the capture thread share a page's zoom state and interacting flag through
 * shared pointers. stop_web_page_captures stops and joins what still runs at exit.
 */
#include "app/capture/web_page/web_page.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/base/byte_pool.h"
#include "app/base/channel.h"
#include "app/base/runtime.h"
#include "app/base/thread.h"
#include "app/capture/registry.h"
#include "app/shell/log.h"
#include "pixel-fast/jpeg.h"

namespace vantora::web_page {

namespace {

constexpr const char* LOG_TARGET = "broadcast";
constexpr uint64_t WATCH_MS = 2000;
// How long tick() waits for an outstanding snapshot before it asks again, so a lost answer does
// not stall the source for good.
constexpr uint64_t GIVE_UP_MS = 2000;
constexpr int64_t OUT_OF_SIGHT_CHECK_MS = 2000;
constexpr int64_t STATS_WINDOW_MS = 30000;
// 64 MiB. The largest page, 3840x2160 at four bytes a pixel, needs 33,177,600 bytes and fits.
constexpr size_t MAX_PICTURE_BYTES = 64u << 20;

// The spell checker underlines words in the picture: off for the document
// and for every element that takes the focus.
constexpr const char* SPELLCHECK_OFF_SCRIPT = R"JS((function () {
  function off(el) {
    if (el && el.setAttribute && el.getAttribute('spellcheck') !== 'false') el.setAttribute('spellcheck', 'false');
  }
  off(document.documentElement);
  document.addEventListener('DOMContentLoaded', function () { off(document.documentElement); });
  document.addEventListener('focusin', function (e) { off(e.target); }, true);
})();)JS";

WebPageEnv& env_ref() {
  static WebPageEnv e;
  return e;
}
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}
// Answers a copy, so the caller uses it without the lock. The default clock goes into the copy
// only.
WebPageEnv env() {
  std::lock_guard l(env_mutex());
  WebPageEnv e = env_ref();
  if (!e.clock) e.clock = base::system_clock();
  return e;
}

// A slot outlives its page: after a stop it stays in the map with page and capture empty, so its
// generation can still tell a late start that it was overtaken.
struct WebPageSlot {
  std::optional<RunningWebPage> page;
  uint64_t generation = 0;
  std::shared_ptr<WebPageCapture> capture;
};

struct RegistryState {
  std::map<std::string, WebPageSlot, std::less<>> slots;
  uint64_t generation = 0;
};

// Where both locks are needed, this one is taken first and the page's zoom lock second, as in
// web_page_bar_state. Taking them in the reverse order elsewhere could deadlock.
base::Mutex<RegistryState>& registry() {
  static base::Mutex<RegistryState> r("web page registry");
  return r;
}

// Only ever counted up, so a late event from an old window cannot carry the label of a newer page.
std::atomic<uint64_t>& page_numbers() {
  static std::atomic<uint64_t> n{0};
  return n;
}

// Capture threads, joined at exit.
struct Threads {
  std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, base::JoinHandle>> running;  // (finished, thread)
};
base::Mutex<Threads>& threads() {
  static base::Mutex<Threads> t("web page threads");
  return t;
}

bool window_exists(framework::AppHandle& app, const std::string& label) { return app.window_info(label).has_value(); }

// Drops the result, for steps that should not stop the caller when they fail; op_checked passes
// the error on.
void op(framework::AppHandle& app, const std::string& label, framework::WindowOp::Kind kind, double a = 0,
        double b = 0, bool flag = false, std::string text = {}) {
  framework::WindowOp o;
  o.kind = kind;
  o.a = a;
  o.b = b;
  o.flag = flag;
  o.text = std::move(text);
  (void)app.window_op(label, o);
}

Result<void> op_checked(framework::AppHandle& app, const std::string& label, framework::WindowOp o) {
  auto r = app.window_op(label, std::move(o));
  if (!r) return fail(AppError::msg(r.error().message));
  return {};
}

framework::WindowOp make_op(framework::WindowOp::Kind kind, double a = 0, double b = 0, bool flag = false) {
  framework::WindowOp o;
  o.kind = kind;
  o.a = a;
  o.b = b;
  o.flag = flag;
  return o;
}

std::vector<Rect> monitor_rects(framework::AppHandle& app) {
  std::vector<Rect> out;
  for (const auto& m : app.monitors()) {
    // Negative sizes become 0 before the cast, which would turn -1 into 4294967295.
    out.push_back(Rect{m.x, m.y, static_cast<uint32_t>(std::max(0, m.width)), static_cast<uint32_t>(std::max(0, m.height))});
  }
  return out;
}

std::string host_of(const std::string& url) {
  auto parsed = net::parse_url(url);
  return parsed && parsed->host ? *parsed->host : std::string();
}

void destroy_web_page_window(framework::AppHandle& app, const std::string& label) {
  op(app, label, framework::WindowOp::Destroy);
}

// What a command needs of a running page; looked up under the registry lock,
// its window checked after.
struct WebPageInfo {
  std::string label;
  std::string host;
  uint32_t width = 0, height = 0;
  std::shared_ptr<std::atomic<bool>> interacting;
  std::shared_ptr<base::Mutex<PageZoomState>> zoom;
};

// running_page has released the registry lock before the window is asked for, so the framework is
// not called under it. A page whose window has gone counts as not loaded.
Result<WebPageInfo> web_page_lookup(framework::AppHandle& app, const std::string& source_id) {
  std::optional<RunningWebPage> page = running_page(source_id);
  if (!page || !window_exists(app, page->label)) return fail(AppError::msg(NOT_LOADED));
  return WebPageInfo{page->label, host_of(page->request.url), page->request.width, page->request.height,
                     page->interacting, page->zoom};
}

// Stores the zoom under the page's lock, releases it, then tells the window. The window gets
// factor * zoom: 1.5 on a page scaled to 0.5 for interaction is set as 0.75, while title and event
// still speak of 1.5.
void apply_web_page_zoom(framework::AppHandle& app, const std::string& source_id, const WebPageInfo& info,
                         double zoom) {
  bool changed = false;
  uint64_t seq = 0;
  double factor = 1;
  {
    auto z = info.zoom->lock_ignoring_poison();
    // Only a real change raises seq and sends the event; window zoom and title are set again in
    // either case.
    changed = std::abs(zoom - z->zoom) > 1e-9;
    z->zoom = zoom;
    if (changed) ++z->seq;
    seq = z->seq;
    factor = z->factor;
  }
  op(app, info.label, framework::WindowOp::SetZoom, factor * zoom);
  op(app, info.label, framework::WindowOp::SetTitle, 0, 0, false, web_page_title(info.host, zoom));
  if (changed) {
    app.emit_json("web_page_zoom", records::write_json(records::OrderedJson{{"sourceId", source_id}, {"zoom", zoom}, {"seq", seq}}));
  }
}

std::optional<std::string> source_of_label(const std::string& label) {
  auto g = registry().lock_ignoring_poison();
  for (const auto& [id, slot] : g->slots) {
    if (slot.page && slot.page->label == label) return id;
  }
  return std::nullopt;
}

}  // namespace

// ---- the capture of one page ------------------------------------------------

class WebPageCapture {
 public:
  // Belongs to one window. The picture handling is meant for a single thread, so last_ and the
  // counters have no lock; the snapshot callback touches only pictures_ and stamp_. Both timers
  // start at construction, so the first check for a visible window is due two seconds later.
  WebPageCapture(framework::AppHandle app, std::string label, std::string host, capture::CaptureHandle handle,
                 std::shared_ptr<std::atomic<bool>> interacting, uint32_t fps, uint32_t width, uint32_t height,
                 std::shared_ptr<base::Clock> clock)
      : app_(app),
        label_(std::move(label)),
        host_(std::move(host)),
        handle_(std::move(handle)),
        interacting_(std::move(interacting)),
        interval_ms_(frame_interval_ms(fps)),
        width_(width),
        height_(height),
        clock_(std::move(clock)),
        pictures_(std::make_shared<base::Slot<framework::PagePicture>>()),
        stamp_(std::make_shared<std::atomic<uint64_t>>(0)) {
    next_check_ms_ = clock_->monotonic_ms() + OUT_OF_SIGHT_CHECK_MS;
    stats_start_ms_ = clock_->monotonic_ms();
  }

  // One beat of the capture: asks for at most one snapshot and does not wait for it. False means
  // the window is gone and run() must end; true also covers beats on which nothing was asked for.
  bool tick() {
    if (!window_exists(app_, label_)) return false;
    const int64_t mono = clock_->monotonic_ms();
    // Comes before the watched() test, so the window is kept off the screens even when the beat
    // ends there.
    if (mono >= next_check_ms_) {
      next_check_ms_ = mono + OUT_OF_SIGHT_CHECK_MS;
      if (!interacting_->load()) keep_out_of_sight();
    }
    const int64_t wall = clock_->unix_ms();
    const uint64_t now = wall > 0 ? static_cast<uint64_t>(wall) : 0;
    if (!handle_.watched(now, WATCH_MS)) return true;
    const uint64_t pending = stamp_->load();
    // stamp_ holds the time of the outstanding request, 0 for none. Without a usable wall clock,
    // or after it was set back, the age counts as 0 and the beat keeps waiting for the answer.
    if (pending != 0 && (now == 0 || (now > pending ? now - pending : 0) < GIVE_UP_MS)) return true;
    // A clock reading of 0 is stored as 1, because 0 would say that nothing is outstanding.
    stamp_->store(now == 0 ? 1 : now);
    auto stamp = stamp_;
    auto pictures = pictures_;
    const uint64_t mine = stamp_->load();
    // Captures shared pointers and not this, because an answer may arrive after the capture was
    // destroyed. A good picture leaves the stamp set; store() clears it after encoding, so
    // requests do not pile up in front of a slow encoder.
    app_.snapshot(label_, [stamp, pictures, mine](std::optional<framework::PagePicture> picture) {
      if (!picture || picture->width == 0 || picture->height == 0 || picture->bgra.empty() ||
          picture->bgra.size() > MAX_PICTURE_BYTES) {
        uint64_t expected = mine;
        // Clears the stamp only if it is still this request's own: after a give-up a newer request
        // may have replaced it.
        stamp->compare_exchange_strong(expected, 0);
        return;
      }
      pictures->put(std::move(*picture));
    });
    ++frames_;
    if (mono - stats_start_ms_ >= STATS_WINDOW_MS) {
      write_diag_log(LOG_TARGET,
                     fmt::format("Web page {}: {} frames in {:.0f} s ({} read from the window, 0 drawn)", host_,
                                 frames_, (mono - stats_start_ms_) / 1000.0, frames_),
                     "info");
      frames_ = 0;
      stats_start_ms_ = mono;
    }
    return true;
  }

  // Takes over the picture's buffer and passes the one no longer needed to base::reuse_bytes.
  void store(framework::PagePicture picture) {
    // Widening the first factor makes the whole product size_t. The 0xffff limit fits the 16-bit
    // sides given to the encoder, and the size test refuses a buffer too short for its dimensions.
    const size_t need = size_t{picture.width} * picture.height * 4;
    if (picture.width <= 0xffff && picture.height <= 0xffff && picture.bgra.size() >= need) {
      // A page that stands still is not encoded again: comparing the pixels
      // costs a tenth of encoding them.
      const bool same = picture.width == last_.width && picture.height == last_.height && picture.bgra == last_.bgra;
      if (!same) {
        auto jpeg = pixel_fast::encode_rgba_jpeg(picture.bgra, static_cast<uint16_t>(picture.width),
                                                 static_cast<uint16_t>(picture.height), true, WEB_PAGE_JPEG_QUALITY);
        if (jpeg && !jpeg->empty()) capture::put_frame_if_changed(*handle_.slot, std::move(*jpeg));
      }
      base::reuse_bytes(std::exchange(last_.bgra, std::move(picture.bgra)));
      last_.width = picture.width;
      last_.height = picture.height;
    } else {
      base::reuse_bytes(std::move(picture.bgra));
    }
    // Reached for a refused picture too; otherwise the next request would have to wait for
    // GIVE_UP_MS.
    stamp_->store(0);
  }

  void collect() {
    while (auto p = pictures_->try_take()) store(std::move(*p));
  }

  // Deadlines follow from the previous deadline, not from the end of the work: at 33 ms, a beat
  // that took 10 is followed by a wait of 23. After an overrun the deadline is set to now, so
  // missed beats are dropped and not caught up in a burst.
  void run() {
    int64_t deadline = clock_->monotonic_ms();
    while (!handle_.stop_requested()) {
      deadline += interval_ms_;
      const int64_t now = clock_->monotonic_ms();
      if (deadline > now) {
        wait_until(deadline);
      } else {
        deadline = now;
      }
      if (handle_.stop_requested()) break;
      // Before tick(), so that a picture that has arrived clears the stamp and the same beat can
      // ask for the next one.
      collect();
      if (!tick()) break;
    }
    write_diag_log(LOG_TARGET, "Web page source stopped", "info");
  }

 private:
  // Pictures that come back while waiting are stored at once.
  void wait_until(int64_t deadline) {
    while (true) {
      const int64_t left = deadline - clock_->monotonic_ms();
      if (left <= 0 || handle_.stop_requested()) return;
      // Slices of at most 100 ms bound how late a stop request is noticed; at 1 fps the whole wait
      // is a second.
      if (auto p = pictures_->take_for(std::chrono::milliseconds(std::min<int64_t>(left, 100)))) store(std::move(*p));
    }
  }

  void keep_out_of_sight() {
    auto info = app_.window_info(label_);
    if (!info) return;
    auto monitors = monitor_rects(app_);
    if (monitors.empty()) return;
    const int ow = info->outer_width > 0 ? info->outer_width : info->width;
    const int oh = info->outer_height > 0 ? info->outer_height : info->height;
    Rect window{info->x, info->y, static_cast<uint32_t>(std::max(0, ow)), static_cast<uint32_t>(std::max(0, oh))};
    for (const Rect& m : monitors) {
      if (!overlaps(window, m)) continue;
      // Asked again because web_page_interact may have set the flag since tick() looked, and the
      // window would be taken away from the operator.
      if (!interacting_->load()) {
        Point p = out_of_sight_position(monitors, width_, height_);
        op(app_, label_, framework::WindowOp::SetPosition, p.x, p.y);
        write_diag_log(LOG_TARGET, "Web page window was on a screen; moved back out of sight", "info");
      }
      return;
    }
  }

  framework::AppHandle app_;
  std::string label_;
  std::string host_;
  capture::CaptureHandle handle_;
  std::shared_ptr<std::atomic<bool>> interacting_;
  int64_t interval_ms_;
  uint32_t width_, height_;
  std::shared_ptr<base::Clock> clock_;
  std::shared_ptr<base::Slot<framework::PagePicture>> pictures_;
  std::shared_ptr<std::atomic<uint64_t>> stamp_;
  framework::PagePicture last_;  // the pixels last encoded
  int64_t next_check_ms_ = 0;
  int64_t stats_start_ms_ = 0;
  uint64_t frames_ = 0;
};

// With start_threads off, these two can drive a capture step by step in place of run().
bool capture_tick(WebPageCapture& capture) { return capture.tick(); }
void capture_collect(WebPageCapture& capture) { capture.collect(); }

std::shared_ptr<WebPageCapture> capture_of(const std::string& source_id) {
  auto g = registry().lock_ignoring_poison();
  auto it = g->slots.find(source_id);
  return it == g->slots.end() ? nullptr : it->second.capture;
}

void set_web_page_env(WebPageEnv e) {
  std::lock_guard l(env_mutex());
  env_ref() = std::move(e);
}

void make_fixed_tool_window(framework::WindowConfig& c) {
  c.resizable = false;
  c.minimizable = false;
  c.maximizable = false;
  c.decorations = false;
  c.focus = false;
  c.skip_taskbar = true;
}

// A work width of 0 or less counts as no work area, and the whole screen is used.
Rect work_area_of(const framework::Monitor& m) {
  if (m.work_width > 0) {
    return Rect{m.work_x, m.work_y, static_cast<uint32_t>(m.work_width), static_cast<uint32_t>(std::max(0, m.work_height))};
  }
  return Rect{m.x, m.y, static_cast<uint32_t>(std::max(0, m.width)), static_cast<uint32_t>(std::max(0, m.height))};
}

std::string capture_id_of(std::string_view source_id) { return "web-" + std::string(source_id); }

// Answers a copy: the page may be stopped right after, but the shared pointers in the copy stay
// valid.
std::optional<RunningWebPage> running_page(const std::string& source_id) {
  auto g = registry().lock_ignoring_poison();
  auto it = g->slots.find(source_id);
  if (it == g->slots.end()) return std::nullopt;
  return it->second.page;
}

// 0 stands for no page, a muted page or a process id that has not been reported yet.
int64_t web_page_process(const std::string& source_id) {
  auto page = running_page(source_id);
  return page && page->request.sound && page->web_process ? page->web_process->load() : 0;
}

std::optional<RunningWebPage> running_page_by_label(const std::string& label) {
  auto g = registry().lock_ignoring_poison();
  for (const auto& [id, slot] : g->slots) {
    if (slot.page && slot.page->label == label) return slot.page;
  }
  return std::nullopt;
}

bool web_page_is_interacting(const std::string& label) {
  auto page = running_page_by_label(label);
  return page && page->interacting->load();
}

// ---- zoom bar (defined in zoom_bar.cpp) --------------------------------------

void show_zoom_bar(framework::AppHandle& app, const std::string& page_label, int32_t x, int32_t y);
void hide_zoom_bar(framework::AppHandle& app, const std::string& page_label);
void web_page_bar_follow(framework::AppHandle& app, const std::string& page_label);
void web_page_bar_close(framework::AppHandle& app, const std::string& page_label);
void send_zoom_key(framework::AppHandle& app, const std::string& page_label, ZoomStep step);

namespace {

// The label decides: after a restart, the old window's late Destroyed event must not clear the
// newer page in the same slot.
void web_page_on_destroyed(const std::string& source_id, const std::string& label) {
  auto g = registry().lock_ignoring_poison();
  auto it = g->slots.find(source_id);
  if (it == g->slots.end() || !it->second.page || it->second.page->label != label) return;
  it->second.page.reset();
  it->second.capture.reset();
  capture::stop_capture(capture_id_of(source_id));
}

void on_web_page_window_event(framework::AppHandle& app, const std::string& source_id,
                              const framework::WindowEvent& e) {
  using K = framework::WindowEventKind;
  switch (e.kind) {
    case K::Moved: web_page_bar_follow(app, e.label); break;
    case K::CloseRequested:
      // A request to close the window only ends the interaction; the source goes on running out of
      // sight.
      e.prevent_close();
      (void)web_page_interact(app, source_id, false);
      break;
    case K::Destroyed:
      web_page_bar_close(app, e.label);
      web_page_on_destroyed(source_id, e.label);
      break;
    case K::PageLoadFinished:
      // A finished load starts at the view's own zoom: ours again.
      if (auto page = running_page(source_id); page && page->label == e.label) {
        // factor is included because a load can also finish during interaction, while the page is
        // scaled.
        auto z = page->zoom->lock_ignoring_poison();
        op(app, e.label, framework::WindowOp::SetZoom, z->zoom * z->factor);
      }
      break;
    default: break;
  }
}

// Takes the slot to stopped with a new generation; answers the page that ran.
std::optional<RunningWebPage> take_out(const std::string& source_id, uint64_t* generation) {
  auto g = registry().lock_ignoring_poison();
  // Stop and start both come through here, so a start still building its window sees from the
  // changed generation that it was overtaken. The window itself is left to the caller, who
  // destroys it without this lock.
  const uint64_t next = ++g->generation;
  WebPageSlot& slot = g->slots[source_id];
  slot.generation = next;
  capture::stop_capture(capture_id_of(source_id));
  if (generation) *generation = next;
  slot.capture.reset();
  return std::exchange(slot.page, std::nullopt);
}

// Joins only threads whose flag is set, which is the last thing they do, so a start does not wait
// for a capture that still runs.
void prune_finished_threads() {
  auto g = threads().lock_ignoring_poison();
  std::erase_if(g->running, [](auto& t) {
    if (!t.first->load()) return false;
    t.second.join();
    return true;
  });
}

}  // namespace

// Builds the window first and registers the page last, because another start or stop for the same
// source may come while the window is being made. Answers the capture id, which stays the same
// when a source is restarted.
Result<std::string> web_page_start(framework::AppHandle& app, const Result<std::filesystem::path>& app_data,
                                   const std::string& source_id, const std::string& url, uint32_t width,
                                   uint32_t height, uint32_t fps, std::optional<double> zoom_arg, bool sound) {
  auto address = check_web_page_address(url);
  if (!address) return fail(address.error());
  // The normalised address and the clamped numbers are kept, so calls that differ only in spelling
  // or in out-of-range values compare equal: widths 4000 and 5000 are both 3840.
  const WebPageRequest request{address->href(), clamp_width(width), clamp_height(height), clamp_fps(fps), sound};
  const double zoom = clamp_zoom(zoom_arg);
  const std::string capture_id = capture_id_of(source_id);

  // The same page still running: only its zoom changes.
  if (auto page = running_page(source_id); page && page->request == request && window_exists(app, page->label) &&
                                           capture::capture_is_registered(capture_id)) {
    (void)web_page_set_zoom(app, source_id, zoom);
    return capture_id;
  }
  uint64_t generation = 0;
  if (auto old = take_out(source_id, &generation)) destroy_web_page_window(app, old->label);

  const std::string label = fmt::format("web-page-{}", ++page_numbers());
  const Point at = out_of_sight_position(monitor_rects(app), request.width, request.height);
  const std::string host = address->host.value_or("");
  auto zoom_state = std::make_shared<base::Mutex<PageZoomState>>("page zoom", PageZoomState{zoom, 1.0, 0});
  if (!app_data) return fail(app_data.error());

  auto outside = std::make_shared<framework::OutsidePage>();
  outside->data_dir = (*app_data / "web-pages").string();
  // Muted unless its sound is taken into the program, which keeps it out of
  // the room; then it may also start playing without a click.
  outside->mute = !request.sound;
  outside->autoplay = request.sound;
  auto web_process = std::make_shared<std::atomic<int64_t>>(0);
  outside->web_process = [web_process](int64_t pid) { web_process->store(pid); };
  outside->silent_script_dialogs = true;
  outside->refuse_downloads = true;
  outside->keep_rendering = true;
  outside->may_leave_screens = true;
  outside->document_start_scripts = {SPELLCHECK_OFF_SCRIPT};
  outside->key_hook = [app, label](const framework::KeyPress& key) mutable {
    auto step = zoom_key(key);
    if (!step) return false;
    send_zoom_key(app, label, *step);
    return true;
  };
  framework::WindowConfig c;
  c.label = label;
  c.url = "about:blank";  // shows nothing until the page's own address
  c.title = web_page_title(host, zoom);
  c.width = request.width;
  c.height = request.height;
  c.x = at.x;
  c.y = at.y;
  make_fixed_tool_window(c);
  c.shadow = false;
  c.allow_navigation = [](const std::string& to) { return web_page_navigation_allowed_text(to); };
  c.new_window_requested = [](const std::string&) {};
  c.outside = std::move(outside);
  auto made = app.create_window(c, [source_id](framework::AppHandle& a, const framework::WindowEvent& e) {
    on_web_page_window_event(a, source_id, e);
  });
  if (!made) return fail(AppError::msg(made.error().message));
  op(app, label, framework::WindowOp::SetSize, request.width, request.height);
  op(app, label, framework::WindowOp::SetPosition, at.x, at.y);
  op(app, label, framework::WindowOp::SetZoom, zoom);
  framework::WindowOp nav;
  nav.kind = framework::WindowOp::Navigate;
  nav.text = request.url;
  if (auto r = app.window_op(label, nav); !r) {
    // The page is in no slot yet, so a stop would not find this window.
    destroy_web_page_window(app, label);
    return fail(AppError::msg(r.error().message));
  }
  auto interacting = std::make_shared<std::atomic<bool>>(false);
  WebPageEnv e = env();
  // Called with no lock held, in the gap where another start or stop can overtake this one.
  if (e.after_window_built) e.after_window_built();
  std::shared_ptr<WebPageCapture> capture;
  {
    auto g = registry().lock_ignoring_poison();
    auto it = g->slots.find(source_id);
    // If this start drew 5 and a second one drew 6 while the window was being built, the slot now
    // says 6: this start registers nothing, destroys its own window and reports that it was
    // replaced.
    if (it != g->slots.end() && it->second.generation == generation) {
      it->second.page = RunningWebPage{label, request, interacting, zoom_state, web_process};
      // Registered only after the generation matched, since both starts use the same capture id
      // and the late one would interfere with the newer.
      capture = std::make_shared<WebPageCapture>(app, label, host, capture::register_capture(capture_id), interacting,
                                                 request.fps, request.width, request.height, e.clock);
      it->second.capture = capture;
    }
  }
  if (!capture) {
    destroy_web_page_window(app, label);
    return fail(AppError::msg(REPLACED_WHILE_LOADING));
  }
  write_diag_log(LOG_TARGET, fmt::format("Web page source loading {} at {}x{}", host, request.width, request.height),
                 "info");
  if (e.start_threads) {
    prune_finished_threads();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The thread shares ownership of the capture, so it can finish its last beat after the slot
    // has let go of it.
    auto t = base::spawn_named_thread(label, [capture, finished] {
      capture->run();
      finished->store(true);
    });
    if (t) threads().lock_ignoring_poison()->running.emplace_back(finished, std::move(*t));
  }
  return capture_id;
}

void web_page_stop(framework::AppHandle& app, const std::string& source_id) {
  if (auto old = take_out(source_id, nullptr)) destroy_web_page_window(app, old->label);
}

Result<void> web_page_reload(framework::AppHandle& app, const std::string& source_id) {
  auto info = web_page_lookup(app, source_id);
  if (!info) return fail(info.error());
  return op_checked(app, info->label, make_op(framework::WindowOp::Reload));
}

// The first lookup gives the caller its error. The second runs with the posted work, because the
// page may have been stopped or replaced by then.
Result<void> web_page_set_zoom(framework::AppHandle& app, const std::string& source_id, double zoom) {
  auto info = web_page_lookup(app, source_id);
  if (!info) return fail(info.error());
  const double z = clamp_zoom(zoom);
  app.run_on_main([app, source_id, z]() mutable {
    if (auto again = web_page_lookup(app, source_id)) apply_web_page_zoom(app, source_id, *again, z);
  });
  return {};
}

Result<double> web_page_zoom_step(framework::AppHandle& app, const std::string& source_id, const std::string& step) {
  auto parsed = parse_zoom_step(step);
  if (!parsed) return fail(AppError::msg("no zoom step " + step));
  auto info = web_page_lookup(app, source_id);
  if (!info) return fail(info.error());
  // The stored zoom leaves out the interaction factor, so a step moves along the same levels
  // whether or not the page is scaled.
  const double current = info->zoom->lock_ignoring_poison()->zoom;
  const double z = next_zoom_level(current, *parsed);
  apply_web_page_zoom(app, source_id, *info, z);
  return z;
}

void web_page_zoom_step_by_label(framework::AppHandle& app, const std::string& label, ZoomStep step) {
  auto source_id = source_of_label(label);
  if (!source_id) return;
  auto info = web_page_lookup(app, *source_id);
  if (!info) return;
  const double current = info->zoom->lock_ignoring_poison()->zoom;
  apply_web_page_zoom(app, *source_id, *info, next_zoom_level(current, step));
}

namespace {

// The operator's screen: the one under the main window, else the primary.
std::optional<framework::Monitor> interaction_screen(framework::AppHandle& app) {
  auto monitors = app.monitors();
  if (monitors.empty()) return std::nullopt;
  if (auto main = app.window_info("main")) {
    // The centre decides, so a main window lying across two screens belongs to the one under its
    // middle. The upper bounds are exclusive, so a point on a shared edge counts for one screen
    // only.
    const int64_t cx = int64_t{main->x} + main->width / 2, cy = int64_t{main->y} + main->height / 2;
    for (const auto& m : monitors) {
      if (cx >= m.x && cx < int64_t{m.x} + m.width && cy >= m.y && cy < int64_t{m.y} + m.height) return m;
    }
  }
  for (const auto& m : monitors) {
    if (m.primary) return m;
  }
  return monitors.front();
}

void emit_interact(framework::AppHandle& app, const std::string& source_id, bool on) {
  app.emit_json("web_page_interact",
                records::write_json(records::OrderedJson{{"sourceId", source_id}, {"on", on}}));
}

}  // namespace

// On brings the window onto the operator's screen, scaled to fit; off gives it back its full size,
// its own zoom and a place out of sight. The capture goes on in both states.
Result<void> web_page_interact(framework::AppHandle& app, const std::string& source_id, bool on) {
  auto info = web_page_lookup(app, source_id);
  if (!info) return fail(info.error());
  const std::string& label = info->label;
  if (!on) {
    hide_zoom_bar(app, label);
    info->interacting->store(false);
    double zoom = 1;
    {
      auto z = info->zoom->lock_ignoring_poison();
      z->factor = 1.0;
      zoom = z->zoom;
    }
    op(app, label, framework::WindowOp::SetZoom, zoom);
    op(app, label, framework::WindowOp::SetDecorations, 0, 0, false);
    op(app, label, framework::WindowOp::SetSize, info->width, info->height);
    Point p = out_of_sight_position(monitor_rects(app), info->width, info->height);
    op(app, label, framework::WindowOp::SetPosition, p.x, p.y);
    if (window_exists(app, "main")) op(app, "main", framework::WindowOp::Focus);
    emit_interact(app, source_id, false);
    return {};
  }
  auto screen = interaction_screen(app);
  if (!screen) return fail(AppError::msg(NO_SCREEN));
  const Rect work = work_area_of(*screen);
  // The frame has to be on before its title bar can be measured, and the layout needs that height.
  TRY(op_checked(app, label, make_op(framework::WindowOp::SetDecorations, 0, 0, true)));
  double tb = 32;
  if (auto w = app.window_info(label)) tb = title_bar_height(w->outer_height, w->height);
  InteractLayout lay = interact_layout(work, screen->scale_factor, info->width, info->height, tb);
  // Set before the window is moved onto the screen; otherwise keep_out_of_sight could take it away
  // again.
  info->interacting->store(true);
  TRY(op_checked(app, label, make_op(framework::WindowOp::SetSize, lay.width, lay.height)));
  double e = 1;
  {
    // The zoom shrinks with the window, so the page keeps the layout of its full size: at a scale
    // of 0.7694 a window 1477 wide still shows about 1920 page pixels.
    auto z = info->zoom->lock_ignoring_poison();
    z->factor = lay.scale;
    e = lay.scale * z->zoom;
  }
  TRY(op_checked(app, label, make_op(framework::WindowOp::SetZoom, e)));
  TRY(op_checked(app, label, make_op(framework::WindowOp::SetPosition, lay.x, lay.y)));
  TRY(op_checked(app, label, make_op(framework::WindowOp::Show)));
  TRY(op_checked(app, label, make_op(framework::WindowOp::Focus)));
  show_zoom_bar(app, label, lay.bar_x, lay.bar_y);
  emit_interact(app, source_id, true);
  return {};
}

// The bar's own window label leads to the page through the shared number. The text "null" is the
// answer for a window that is no bar or whose page is gone; seq is the counter that web_page_zoom
// events carry.
std::string web_page_bar_state(const std::string& calling_window) {
  auto page_label = page_label_of_bar(calling_window);
  if (!page_label) return "null";
  auto g = registry().lock_ignoring_poison();
  for (const auto& [id, slot] : g->slots) {
    if (!slot.page || slot.page->label != *page_label) continue;
    auto z = slot.page->zoom->lock_ignoring_poison();
    return records::write_json(records::OrderedJson{{"sourceId", id}, {"zoom", z->zoom}, {"seq", z->seq}});
  }
  return "null";
}

// The handles are taken out first and joined last, with neither lock held. The captures are told
// to stop in between, since a join would otherwise wait on a page that goes on running. Windows
// and slots are left as they are.
void stop_web_page_captures() {
  std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, base::JoinHandle>> all;
  all = std::exchange(threads().lock_ignoring_poison()->running, {});
  {
    auto g = registry().lock_ignoring_poison();
    for (auto& [id, slot] : g->slots) {
      if (slot.page) capture::stop_capture(capture_id_of(id));
    }
  }
  for (auto& t : all) t.second.join();
}

}  // namespace vantora::web_page
