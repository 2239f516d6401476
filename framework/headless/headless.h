#pragma once
// The framework with no display: windows are records, pages are driven by the
// caller, the loop runs posted work on the thread that pumps it. Tests and the
// script driver use it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/channel.h"
#include "framework/app.h"

namespace vantora::framework::headless {

struct DeliveredEvent {
  std::string window;  // the window whose page got it; empty in the emit log
  std::optional<std::string> target;
  Json message;  // {"event":..,"payload":..}
  std::string text;  // the same as the page receives it, byte for byte
  // The payload's part of `text`.
  std::string payload_text() const {
    static constexpr std::string_view key = ",\"payload\":";
    size_t at = text.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return text.substr(at, text.size() - at - 1);
  }
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // --- Backend
  void attach(BackendHost* host, const Context& context) override;
  void register_scheme(const std::string& scheme) override;
  FwResult<void> create_window(const WindowConfig& config, const std::string& url) override;
  FwResult<void> apply(const std::string& label, const WindowOp& op) override;
  std::optional<WindowInfo> window_info(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  std::vector<Monitor> monitors() override;
  void deliver_event(const std::string& label, const std::string& event_json) override;
  void emitted(const std::optional<std::string>& target, const std::string& event_json) override;
  void run_loop() override;
  void quit_loop() override;
  void post(std::function<void()> fn) override;
  bool on_loop_thread() const override;
  void snapshot(const std::string& label, PictureDone done) override;
  FwResult<void> evaluate_script(const std::string& label, const std::string& script,
                                 const std::string& world) override;

  // --- driving, from the loop thread
  // The page of window `label` calls `cmd`; waits (pumping) for the answer.
  Reply call(const std::string& label, const std::string& cmd, Json payload = Json::object(),
             Headers headers = {}, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same without waiting: the answer comes to `sink` while pumping.
  void call_async(const std::string& label, const std::string& cmd, Json payload, Headers headers,
                  ReplySink sink);
  // The page of window `label` calls `cmd` with a raw byte body and its
  // `x-` headers, as the page's own script does over the ipc scheme.
  SchemeResponse call_raw(const std::string& label, const std::string& cmd, Bytes body, Headers headers = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The page of window `label` sends a message as it is (tests of malformed input).
  Reply send_raw(const std::string& label, std::string message,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The page of window `label` requests `url` from a custom scheme.
  SchemeResponse request(const std::string& label, const std::string& url,
                         const std::string& method = "GET", Headers headers = {}, Bytes body = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The user presses the window's close button.
  void press_close(const std::string& label);
  // A window event as the window system would report it.
  void report(const WindowEvent& event);

  // Runs posted work until `done` holds or `timeout` passes; true when it held.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Runs what is posted now.
  void pump();

  std::vector<DeliveredEvent> take_events(const std::string& label);
  std::vector<DeliveredEvent> emitted_log() const { return emitted_; }
  void set_emit_observer(std::function<void(const DeliveredEvent&)> observer);
  // Sees each emitted event's text as it comes, before it is read as JSON for
  // the observer and the log (a benchmark times the event's arrival, not this
  // stand-in's reading of it).
  void set_emit_arrival(std::function<void(const std::string& event_json)> arrival) { arrival_ = std::move(arrival); }
  // Off: events and page scripts go to the observer only, none kept for
  // emitted_log, take_events or scripts_run (a driver that runs for hours
  // and prints each event as it comes would otherwise keep them all).
  void keep_history(bool keep) { keep_history_ = keep; }
  bool quit_requested() const { return quit_; }
  std::vector<Monitor>& fake_monitors() { return monitors_; }
  // The definition a window was created with (what WindowInfo does not tell).
  std::optional<WindowConfig> window_config(const std::string& label) const;
  // Creating a window with this label fails with `message` (nothing: it
  // works again), as a window system out of resources answers.
  void refuse_window(const std::string& label, std::optional<std::string> message);
  // While on, pages never finish loading (a web engine that is stuck).
  void hold_page_loads(bool on) { hold_page_loads_ = on; }
  // While on, pages cannot load (no network): each load fails and the view
  // has no address; then, with `error_page`, the engine's error page for
  // the address loads.
  void fail_page_loads(bool on, bool error_page = true) {
    fail_page_loads_ = on;
    error_pages_ = error_page;
  }

  // --- outside pages
  // The page of window `label` goes to `url` by itself (a link, a script);
  // answers whether the window let it.
  bool page_navigates(const std::string& label, const std::string& url);
  // The page asks for a new window at `url`.
  void page_opens_window(const std::string& label, const std::string& url);
  // A key pressed in the window; answers whether the window's hook took it.
  bool press_key(const std::string& label, const KeyPress& key);
  // What a window's page looks like (nothing: no picture).
  void set_picture_source(std::function<std::optional<PagePicture>(const std::string& label)> source);
  // Scripts run in a window's page, with their worlds, oldest first.
  std::vector<std::pair<std::string, std::string>> scripts_run(const std::string& label) const;
  std::optional<WindowConfig> config_of(const std::string& label) const;

 private:
  struct Window {
    WindowConfig config;
    WindowInfo info;
  };
  PageSource source_for(const std::string& label) const;
  void post_page_load(const std::string& label, const std::string& url);

  BackendHost* host_ = nullptr;
  std::thread::id loop_thread_;
  base::Channel<std::function<void()>> tasks_;
  bool quit_ = false;
  std::map<std::string, Window> windows_;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<DeliveredEvent>> inbox_;
  std::vector<DeliveredEvent> emitted_;
  std::function<void(const DeliveredEvent&)> observer_;
  std::function<void(const std::string&)> arrival_;
  std::vector<Monitor> monitors_;
  std::map<std::string, std::string> refused_;
  bool hold_page_loads_ = false;
  bool fail_page_loads_ = false;
  bool error_pages_ = true;
  bool keep_history_ = true;
  std::function<std::optional<PagePicture>(const std::string&)> picture_source_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> scripts_;
};

}  // namespace vantora::framework::headless
