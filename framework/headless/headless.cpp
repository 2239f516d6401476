/*
 * Keeps windows as records in memory and plays the web engine's part for them, so the framework
 * runs with no display. Work enters tasks_ through post and runs on the thread that pumps:
 * run_loop, pump and pump_until take from that one queue and run each task under catch_panic. Page
 * loads and answers are queued rather than done at once, so events and replies come in later
 * turns. The driving calls build a request as the page at the window's recorded address, hand it
 * to host_ and pump until the answer arrives. attach has to set host_ before windows load pages or
 * make calls.
 */
#include "framework/headless/headless.h"

#include <algorithm>

#include "app/base/panic.h"
#include "framework/bridge.h"

namespace vantora::framework::headless {

// The constructing thread counts as the loop thread until run_loop names another, so a caller that
// only pumps passes on_loop_thread as well.
HeadlessBackend::HeadlessBackend() : loop_thread_(std::this_thread::get_id()) {
  monitors_.push_back(Monitor{"headless-0", 0, 0, 1920, 1080, 1.0, true});
}

HeadlessBackend::~HeadlessBackend() = default;

// The host is kept as a plain pointer and not owned, so it has to outlive the queued work that
// reports to it.
void HeadlessBackend::attach(BackendHost* host, const Context&) { host_ = host; }
// Nothing to keep here: request hands every address that parses to the host, whatever its scheme.
void HeadlessBackend::register_scheme(const std::string&) {}

// The page loads after the window exists, as in a real web view.
void HeadlessBackend::post_page_load(const std::string& label, const std::string& url) {
  // A held load is dropped, not delayed: turning the hold off later brings no events for it.
  if (hold_page_loads_) return;
  // The failure switches are copied now, so changing them later does not alter a load already
  // queued. The label is looked up again when the task runs, since the window may be closed by
  // then.
  post([this, label, url, failing = fail_page_loads_, error_page = error_pages_] {
    if (!windows_.contains(label)) return;
    WindowEvent e;
    e.label = label;
    e.url = url;
    e.kind = WindowEventKind::PageLoadStarted;
    host_->window_event(e);
    if (failing) {
      // As WebKit: the view has no address until its error page for the
      // failed address starts loading, a moment later.
      if (auto still = windows_.find(label); still != windows_.end()) still->second.info.url.clear();
      e.kind = WindowEventKind::PageLoadFailed;
      host_->window_event(e);
      e.url.clear();
      // Queued rather than run here, so the failed load first ends with its own finished event,
      // which carries an empty address. The error page's started and finished events follow in a
      // later turn with the address back in place.
      if (error_page) post([this, label, url] {
        auto still = windows_.find(label);
        if (still == windows_.end()) return;
        still->second.info.url = url;
        WindowEvent page;
        page.label = label;
        page.url = url;
        page.kind = WindowEventKind::PageLoadStarted;
        host_->window_event(page);
        page.kind = WindowEventKind::PageLoadFinished;
        host_->window_event(page);
      });
    }
    e.kind = WindowEventKind::PageLoadFinished;
    host_->window_event(e);
  });
}

FwResult<void> HeadlessBackend::create_window(const WindowConfig& config, const std::string& url) {
  // Refused before anything is stored, so a failed creation leaves no record and no label behind.
  if (auto refused = refused_.find(config.label); refused != refused_.end()) return fw_fail(refused->second);
  Window w;
  w.config = config;
  w.info.label = config.label;
  w.info.title = config.title;
  w.info.url = url;
  w.info.x = static_cast<int>(config.x.value_or(0));
  w.info.y = static_cast<int>(config.y.value_or(0));
  w.info.width = static_cast<int>(config.width);
  w.info.height = static_cast<int>(config.height);
  w.info.visible = config.visible;
  // A window created hidden, or one that does not accept focus, starts unfocused even when its
  // config asks for focus.
  w.info.focused = config.focus && config.accept_focus && config.visible;
  w.info.maximized = config.maximized;
  w.info.fullscreen = config.fullscreen;
  w.info.decorated = config.decorations;
  w.info.resizable = config.resizable;
  w.info.always_on_top = config.always_on_top;
  // An outside page's window is asked about its first address too.
  const bool loads = !config.outside || !config.allow_navigation || config.allow_navigation(url);
  // A window whose first address is turned down still exists and the call still succeeds; it has
  // no address and gets no load events.
  if (!loads) w.info.url.clear();
  windows_[config.label] = w;
  // The map sorts by label, so the order of creation is kept apart for window_labels.
  order_.push_back(config.label);
  if (loads) post_page_load(config.label, url);
  return {};
}

// An unknown label is the only failure. An operation with no effect here, and a navigation the
// window turns down, both answer success.
FwResult<void> HeadlessBackend::apply(const std::string& label, const WindowOp& op) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fw_fail("window not found: " + label);
  WindowInfo& w = it->second.info;
  switch (op.kind) {
    case WindowOp::SetTitle: w.title = op.text; break;
    case WindowOp::SetSize:
      w.width = static_cast<int>(op.a);
      w.height = static_cast<int>(op.b);
      break;
    case WindowOp::SetPosition:
      w.x = static_cast<int>(op.a);
      w.y = static_cast<int>(op.b);
      break;
    case WindowOp::Maximize: w.maximized = true; break;
    case WindowOp::Unmaximize: w.maximized = false; break;
    case WindowOp::Minimize: w.minimized = true; break;
    case WindowOp::Unminimize: w.minimized = false; break;
    case WindowOp::Show: w.visible = true; break;
    case WindowOp::Hide: w.visible = false; break;
    case WindowOp::Focus: w.focused = it->second.config.accept_focus; break;
    case WindowOp::SetFullscreen: {
      // Setting the state the window already has sends no event, so a handler that sets fullscreen
      // again does not set off a chain of events.
      const bool changed = w.fullscreen != op.flag;
      w.fullscreen = op.flag;
      if (changed) {
        WindowEvent e;
        e.kind = WindowEventKind::FullscreenChanged;
        e.label = label;
        e.fullscreen = op.flag;
        host_->window_event(e);
      }
      break;
    }
    case WindowOp::FullscreenOnMonitor: {
      // The right and bottom edges belong to the next monitor: with two 1920 wide ones side by
      // side, x 1919 is on the first and x 1920 on the second. A point on no monitor leaves the
      // position alone, and the window still goes fullscreen.
      for (const Monitor& m : monitors_) {
        if (op.a >= m.x && op.a < m.x + m.width && op.b >= m.y && op.b < m.y + m.height) {
          w.x = m.x;
          w.y = m.y;
          break;
        }
      }
      WindowOp full;
      full.kind = WindowOp::SetFullscreen;
      full.flag = true;
      // Goes through SetFullscreen so the change event follows the same rule as there.
      return apply(label, full);
    }
    case WindowOp::SetAlwaysOnTop: w.always_on_top = op.flag; break;
    case WindowOp::SetDecorations: w.decorated = op.flag; break;
    case WindowOp::SetResizable: w.resizable = op.flag; break;
    case WindowOp::Navigate: {
      const WindowConfig& c = it->second.config;
      // Only an outside page's window is asked. When it says no, the old address stays and no load
      // is queued.
      if (c.outside && c.allow_navigation && !c.allow_navigation(page_url(op.text))) break;
      w.url = page_url(op.text);
      post_page_load(label, w.url);
      break;
    }
    case WindowOp::Reload:
    case WindowOp::SetZoom:
    case WindowOp::GrantOwnPageMedia: break;  // no devices to grant here
    case WindowOp::Close:
    case WindowOp::Destroy: {
      // The record goes before the event, so a handler that looks the window up no longer finds
      // it. From here `it` and `w` must not be used. Scripts and untaken events go too, so a later
      // window with the same label starts empty.
      windows_.erase(it);
      scripts_.erase(label);
      order_.erase(std::remove(order_.begin(), order_.end(), label), order_.end());
      inbox_.erase(label);
      WindowEvent e;
      e.kind = WindowEventKind::Destroyed;
      e.label = label;
      host_->window_event(e);
      break;
    }
  }
  return {};
}

std::optional<WindowInfo> HeadlessBackend::window_info(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.info;
}

std::vector<std::string> HeadlessBackend::window_labels() { return order_; }

std::optional<WindowConfig> HeadlessBackend::window_config(const std::string& label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.config;
}

void HeadlessBackend::refuse_window(const std::string& label, std::optional<std::string> message) {
  if (message) refused_[label] = std::move(*message);
  else refused_.erase(label);
}
std::vector<Monitor> HeadlessBackend::monitors() { return monitors_; }

void HeadlessBackend::deliver_event(const std::string& label, const std::string& event_json) {
  if (!windows_.contains(label) || !keep_history_) return;
  inbox_[label].push_back(DeliveredEvent{label, std::nullopt, Json::parse(event_json), event_json});
}

void HeadlessBackend::emitted(const std::optional<std::string>& target,
                              const std::string& event_json) {
  // The raw text goes out before any parsing, so a timing taken there does not include the cost of
  // reading the JSON.
  if (arrival_) arrival_(event_json);
  if (!keep_history_ && !observer_) return;
  DeliveredEvent e{"", target, Json::parse(event_json), event_json};
  // The observer reads the event before it is moved into the log; the other order would show it an
  // emptied one.
  if (observer_) observer_(e);
  if (keep_history_) emitted_.push_back(std::move(e));
}

void HeadlessBackend::run_loop() {
  loop_thread_ = std::this_thread::get_id();
  // The flag is read before each task, so tasks still queued when the loop is told to quit are not
  // run by it.
  while (!quit_) {
    auto task = tasks_.recv();
    if (!task) break;
    if (*task) base::catch_panic(*task);
  }
}

void HeadlessBackend::quit_loop() {
  // The flag is set first, then an empty task wakes a loop that is blocked in recv. The loops skip
  // empty tasks instead of calling them.
  quit_ = true;
  tasks_.send({});
}

void HeadlessBackend::post(std::function<void()> fn) { tasks_.send(std::move(fn)); }

bool HeadlessBackend::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

void HeadlessBackend::pump() {
  // Runs until the queue is empty, which includes tasks posted by the tasks it runs. It does not
  // look at quit_, so answers can still be collected after a quit.
  while (auto task = tasks_.try_recv()) {
    if (*task) base::catch_panic(*task);
  }
}

bool HeadlessBackend::pump_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // What is already queued runs before the clock matters, so even a zero timeout succeeds if that
  // work is enough.
  pump();
  while (!done()) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0)) return false;
    // Waits at most for the time left. When nothing comes, `done` is asked once more before the
    // call gives up.
    auto task = tasks_.recv_for(left);
    if (task && *task) base::catch_panic(*task);
  }
  return true;
}

// With an unknown label the address stays unset, so the request does not pass as one from a page
// of the app.
PageSource HeadlessBackend::source_for(const std::string& label) const {
  PageSource s;
  s.window_label = label;
  s.webview_label = label;
  if (auto it = windows_.find(label); it != windows_.end()) s.page_url = it->second.info.url;
  return s;
}

void HeadlessBackend::call_async(const std::string& label, const std::string& cmd, Json payload,
                                 Headers headers, ReplySink sink) {
  PageSource src = source_for(label);
  // A page holds the key only when the app served it.
  Json message = {{"key", host_->invoke_key_for_page(src.page_url)},
                  {"cmd", cmd},
                  {"payload", std::move(payload)},
                  {"headers", Json::object()}};
  for (auto& [k, v] : headers) message["headers"][k] = v;
  // Replies may come from any thread; they reach the caller through the loop.
  auto to_loop = [this, sink](Reply r) { post([sink, r] { sink(r); }); };
  host_->bridge_message(src, message.dump(), to_loop);
}

Reply HeadlessBackend::call(const std::string& label, const std::string& cmd, Json payload,
                            Headers headers, std::chrono::milliseconds timeout) {
  // Shared with the reply callback, because an answer may come after the timeout, when this call's
  // own variables are gone. The late answer then lands in memory the callback still holds.
  auto got = std::make_shared<std::optional<Reply>>();
  call_async(label, cmd, std::move(payload), std::move(headers), [got](Reply r) { *got = r; });
  if (!pump_until([&] { return got->has_value(); }, timeout)) {
    return Reply{false, Json("no answer in time").dump()};
  }
  return **got;
}

Reply HeadlessBackend::send_raw(const std::string& label, std::string message,
                                std::chrono::milliseconds timeout) {
  auto got = std::make_shared<std::optional<Reply>>();
  // The message goes out unchanged and gets no key, so the caller decides what it holds, broken
  // JSON included.
  host_->bridge_message(source_for(label), message,
                        [this, got](Reply r) { post([got, r] { *got = r; }); });
  if (!pump_until([&] { return got->has_value(); }, timeout)) {
    return Reply{false, Json("no answer in time").dump()};
  }
  return **got;
}

SchemeResponse HeadlessBackend::call_raw(const std::string& label, const std::string& cmd, Bytes body,
                                         Headers headers, std::chrono::milliseconds timeout) {
  // Replaces a key the caller passed under this header name, so the call carries what the window's
  // page would hold.
  headers[std::string(INVOKE_KEY_HEADER)] = host_->invoke_key_for_page(source_for(label).page_url);
  headers["content-type"] = "application/octet-stream";
  return request(label, "ipc://localhost/" + cmd, "POST", std::move(headers), std::move(body), timeout);
}

SchemeResponse HeadlessBackend::request(const std::string& label, const std::string& url,
                                        const std::string& method, Headers headers, Bytes body,
                                        std::chrono::milliseconds timeout) {
  auto addr = parse_scheme_url(url);
  if (!addr) return SchemeResponse::text(400, "not a scheme address");
  SchemeRequest req;
  req.method = method;
  req.url = url;
  req.scheme = addr->scheme;
  req.path = addr->path;
  req.query = addr->query;
  // Names are lowered so the host finds them however the caller wrote them. Two names that differ
  // only in case become one, and the last one read wins.
  for (auto& [k, v] : headers) req.headers[lower_ascii(k)] = v;
  req.body = std::move(body);
  PageSource src = source_for(label);
  if (auto o = req.headers.find("origin"); o != req.headers.end()) src.origin_header = o->second;
  auto got = std::make_shared<std::optional<SchemeResponse>>();
  // The response is stored by a posted task, so it is written on the thread that pumps and reads
  // it, even when another thread answered.
  SchemeResponder responder(
      [this, got](SchemeResponse r) { post([got, r = std::move(r)]() mutable { *got = std::move(r); }); });
  host_->scheme_request(src, std::move(req), std::move(responder));
  if (!pump_until([&] { return got->has_value(); }, timeout)) {
    return SchemeResponse::text(504, "no answer in time");
  }
  return std::move(**got);
}

void HeadlessBackend::press_close(const std::string& label) {
  if (!windows_.contains(label)) return;
  // The host has been asked by now, so the window is destroyed directly; a no leaves it untouched.
  if (host_->close_requested(label)) {
    WindowOp op;
    op.kind = WindowOp::Destroy;
    (void)apply(label, op);
  }
}

void HeadlessBackend::report(const WindowEvent& event) { host_->window_event(event); }

std::vector<DeliveredEvent> HeadlessBackend::take_events(const std::string& label) {
  auto it = inbox_.find(label);
  if (it == inbox_.end()) return {};
  auto out = std::move(it->second);
  // A moved-from vector has no promised content, so it is cleared before new events are added.
  it->second.clear();
  return out;
}

void HeadlessBackend::set_emit_observer(std::function<void(const DeliveredEvent&)> observer) {
  observer_ = std::move(observer);
}

void HeadlessBackend::snapshot(const std::string& label, PictureDone done) {
  std::optional<PagePicture> picture;
  // The picture is taken now and only the answer waits, so later changes do not show in it. With
  // no window or no source, `done` still gets called, with nothing.
  if (windows_.contains(label) && picture_source_) picture = picture_source_(label);
  // Taken later, as a web engine answers.
  post([done = std::move(done), picture = std::move(picture)]() mutable {
    if (done) done(std::move(picture));
  });
}

FwResult<void> HeadlessBackend::evaluate_script(const std::string& label, const std::string& script,
                                                const std::string& world) {
  if (!windows_.contains(label)) return fw_fail("window not found: " + label);
  // The script is recorded with its world and never run.
  if (keep_history_) scripts_[label].emplace_back(script, world);
  return {};
}

bool HeadlessBackend::page_navigates(const std::string& label, const std::string& url) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  const WindowConfig& c = it->second.config;
  // The hook is asked for every window that has one, while a Navigate operation asks it only for
  // outside pages.
  if (c.allow_navigation && !c.allow_navigation(url)) return false;
  it->second.info.url = url;
  post_page_load(label, url);
  return true;
}

void HeadlessBackend::page_opens_window(const std::string& label, const std::string& url) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Works on a copy of the hook, so the hook may close this window without destroying itself while
  // it runs.
  if (auto hook = it->second.config.new_window_requested) hook(url);
}

bool HeadlessBackend::press_key(const std::string& label, const KeyPress& key) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.config.outside || !it->second.config.outside->key_hook) return false;
  return it->second.config.outside->key_hook(key);
}

void HeadlessBackend::set_picture_source(std::function<std::optional<PagePicture>(const std::string&)> source) {
  picture_source_ = std::move(source);
}

std::vector<std::pair<std::string, std::string>> HeadlessBackend::scripts_run(const std::string& label) const {
  auto it = scripts_.find(label);
  return it == scripts_.end() ? std::vector<std::pair<std::string, std::string>>{} : it->second;
}

std::optional<WindowConfig> HeadlessBackend::config_of(const std::string& label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.config;
}

}  // namespace vantora::framework::headless
