#pragma once
// The desktop application: a builder collects plugins, managed state, custom
// schemes and handlers; the built application runs one event loop on the
// thread that calls run(). Two backends drive it: GTK/WebKitGTK on X11 and an
// in-process headless one.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "app/base/result.h"
#include "framework/context.h"
#include "framework/ipc.h"
#include "framework/scheme.h"

namespace vantora::framework {

struct Error {
  std::string message;
};
template <class T>
using FwResult = base::Result<T, Error>;
inline std::unexpected<Error> fw_fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// The scheme of the app's own pages: "vantora://localhost/index.html".
inline constexpr std::string_view APP_SCHEME = "vantora";
inline constexpr std::string_view APP_ORIGIN = "vantora://localhost";
// The command channel's scheme for raw bodies.
inline constexpr std::string_view IPC_SCHEME = "ipc";
// The file scheme, limited by the asset scope.
inline constexpr std::string_view ASSET_SCHEME = "asset";
// Files the asset scope takes at run time, at most.
inline constexpr size_t MAX_ASSET_FILES = 200'000;
// Header that carries the invoke key on the ipc scheme.
inline constexpr std::string_view INVOKE_KEY_HEADER = "x-vantora-invoke-key";

// True for addresses of the app origin in either form.
bool is_app_url(std::string_view url);
// The address a window definition's page resolves to.
std::string page_url(std::string_view page);

struct Monitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels
  double scale_factor = 1.0;
  bool primary = false;
  // The part not taken by panels; width 0 when the system does not say.
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
};

struct WindowInfo {
  std::string label;
  std::string title;
  std::string url;
  int x = 0, y = 0;            // outer position
  int width = 0, height = 0;   // inner size
  int outer_width = 0, outer_height = 0;  // with the frame; 0 when unknown
  double scale_factor = 1.0;
  bool visible = true, focused = false, maximized = false, minimized = false;
  bool fullscreen = false, decorated = true, resizable = true, always_on_top = false;
};

// Changes to a window; each runs on the event-loop thread.
struct WindowOp {
  enum Kind : uint8_t {
    SetTitle, SetSize, SetPosition, Maximize, Unmaximize, Minimize, Unminimize, Show, Hide,
    Focus, SetFullscreen, SetAlwaysOnTop, SetDecorations, SetResizable, Navigate, Reload,
    SetZoom, Close, Destroy,
    // The window's pages of the origin of `text` (an address) may use the
    // camera and the microphone without a prompt.
    GrantOwnPageMedia,
    // Full screen on the monitor that holds the point (a, b), wherever the
    // window manager put the window.
    FullscreenOnMonitor
  } kind = Show;
  std::string text;   // title, address
  double a = 0, b = 0;  // size, position, zoom
  bool flag = false;
};

enum class WindowEventKind : uint8_t {
  Moved, Resized, Focused, CloseRequested, Destroyed, ScaleFactorChanged, PageLoadStarted,
  PageLoadFinished,
  // The page at `url` could not be loaded (no network, a server that
  // refuses); a PageLoadFinished follows.
  PageLoadFailed,
  // The window went into or out of full screen (`fullscreen` says which).
  FullscreenChanged
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Moved;
  std::string label;
  int x = 0, y = 0, width = 0, height = 0;
  bool focused = false;
  bool fullscreen = false;
  double scale_factor = 1.0;
  std::string url;  // page loads
  // CloseRequested: keeps the window open.
  void prevent_close() const {
    if (prevented_) *prevented_ = true;
  }
  std::shared_ptr<bool> prevented_;
};

class AppHandle;
using WindowEventListener = std::function<void(AppHandle&, const WindowEvent&)>;

enum class RunEventKind : uint8_t { Ready, ExitRequested, Exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  std::optional<int> code;  // ExitRequested: the code asked for
  bool restart = false;     // ExitRequested: a restart was asked for
  void prevent_exit() const {
    if (prevented_) *prevented_ = true;
  }
  std::shared_ptr<bool> prevented_;
};
using RunEventHandler = std::function<void(AppHandle&, const RunEvent&)>;

// A plugin answers the calls "plugin:<name>|<operation>".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // `config` is the plugin's entry of the configuration's plugin settings (null when none).
  virtual FwResult<void> initialize(AppHandle& app, const Json& config);
  virtual void invoke(std::string_view operation, Invocation&& inv) = 0;
  virtual void on_run_event(AppHandle& app, const RunEvent& event);
};

// Where a bridge message or scheme request came from.
struct PageSource {
  std::string window_label;
  std::string webview_label;
  std::string page_url;  // the web view's top-frame address
  std::string origin_header;  // a scheme request's Origin header, when sent
};

// What a backend calls, always on the event-loop thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual void bridge_message(const PageSource& source, std::string_view message,
                              ReplySink reply) = 0;
  virtual void scheme_request(const PageSource& source, SchemeRequest request,
                              SchemeResponder responder) = 0;
  // True when the window may close now.
  virtual bool close_requested(const std::string& label) = 0;
  virtual void window_event(const WindowEvent& event) = 0;
  // The invoke key that a page at `page_url` is given: the run's key for the
  // app's own pages, nothing for any other.
  virtual std::string invoke_key_for_page(const std::string& page_url) const = 0;
};

// A window system and web engine.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void attach(BackendHost* host, const Context& context) = 0;
  // Called for every scheme the application serves, before any window exists.
  virtual void register_scheme(const std::string& scheme) = 0;
  virtual FwResult<void> create_window(const WindowConfig& config, const std::string& url) = 0;
  virtual FwResult<void> apply(const std::string& label, const WindowOp& op) = 0;
  virtual std::optional<WindowInfo> window_info(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual std::vector<Monitor> monitors() = 0;
  // Hands an event ({"event":..,"payload":..} as JSON text) to the page of a window.
  virtual void deliver_event(const std::string& label, const std::string& event_json) = 0;
  // Sees every emitted event, listened for or not (a script driver prints them).
  virtual void emitted(const std::optional<std::string>& target, const std::string& event_json);
  virtual void run_loop() = 0;   // until quit_loop
  virtual void quit_loop() = 0;
  virtual void post(std::function<void()> fn) = 0;  // from any thread
  virtual bool on_loop_thread() const = 0;
  // An outside page's picture; `done` runs on the loop thread, with nothing
  // when it cannot be taken.
  virtual void snapshot(const std::string& label, PictureDone done);
  // Runs a script in a window's page, in the named isolated world (the
  // page's own when empty); its outcome is not waited for.
  virtual FwResult<void> evaluate_script(const std::string& label, const std::string& script,
                                         const std::string& world);
};

class AppCore;

// The application as the program and plugins see it. Safe to use from any
// thread; window operations run on the event-loop thread.
class AppHandle {
 public:
  explicit AppHandle(AppCore* core) : core_(core) {}

  const Context& context() const;

  template <class T>
  T* state() const {
    return static_cast<T*>(state_ptr(typeid(T)));
  }

  FwResult<void> create_window(WindowConfig config, WindowEventListener listener = {});
  FwResult<void> window_op(const std::string& label, WindowOp op);
  std::optional<WindowInfo> window_info(const std::string& label);
  std::vector<std::string> window_labels();
  std::vector<Monitor> monitors();
  // From any thread; `done` runs on the loop thread.
  void snapshot(const std::string& label, PictureDone done);
  FwResult<void> evaluate_script(const std::string& label, const std::string& script,
                                 const std::string& world = {});

  // To every window whose page listens for `event`. A `Json` payload is a
  // free value (keys in byte order); a record keeps its declared key order
  // by coming as the JSON text the records writer made (`emit_json`).
  void emit(const std::string& event, const Json& payload);
  void emit_to(const std::string& label, const std::string& event, const Json& payload);
  void emit_json(const std::string& event, std::string payload_json);
  void emit_json_to(const std::string& label, const std::string& event, std::string payload_json);

  // Asks to end the event loop; the run-event handler may hold it back.
  void exit(int code);
  void restart();

  void run_on_main(std::function<void()> fn);
  bool on_main_thread() const;

  Plugin* plugin(std::string_view name) const;

  // Lets the pages load one more file through the asset scheme. The path
  // must be canonical (links resolved): a request is resolved the same way
  // before it is compared, so a link swapped in later never reaches another
  // file. Refused when the path is not absolute or the scope is full.
  FwResult<void> allow_asset_file(const std::string& canonical_path);
  // Whether the asset scope admits this canonical path (the configured
  // folders or a file allowed at run time).
  bool asset_scope_allows(const std::string& canonical_path) const;

 private:
  void* state_ptr(std::type_index type) const;
  AppCore* core_;
};

class App;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Refuses a second value of the same type (answers false).
  template <class T>
  bool manage(T value) {
    return manage_erased(typeid(T), std::make_shared<T>(std::move(value)));
  }
  bool manage_erased(std::type_index type, std::shared_ptr<void> value);
  // Answered by the handler before it returns, on the loop thread.
  Builder& register_uri_scheme(const std::string& scheme, SchemeHandler handler);
  // Answered later through the responder, from any thread.
  Builder& register_async_uri_scheme(const std::string& scheme, SchemeHandler handler);
  Builder& setup(std::function<FwResult<void>(AppHandle&)> hook);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_window_event(WindowEventListener listener);
  // The command line, for a restart.
  Builder& args(std::vector<std::string> argv);
  // What a restart runs once the loop has ended (default: this program again).
  Builder& restart_spawner(std::function<void(const std::vector<std::string>&)> spawner);
  // Where "$APPDATA" of the asset scope points.
  Builder& app_data_dir(std::string dir);
  // The invoke key pages must present (default: fresh random per run).
  Builder& invoke_key(std::string key);

  FwResult<std::unique_ptr<App>> build(Context context, std::unique_ptr<Backend> backend);

 private:
  friend class App;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class App {
 public:
  ~App();
  AppHandle& handle();

  // Runs the set-up hook and the loop; answers the exit code once the loop
  // has ended (after the exit event, and after a restart was started).
  FwResult<int> run(RunEventHandler handler);

  // The same in two halves, for a driver that pumps the loop itself.
  FwResult<void> start(RunEventHandler handler);
  int finish();

  AppCore& core();

 private:
  friend class Builder;
  App();
  std::unique_ptr<AppCore> core_;
};

// Where the framework's own diagnostic lines go (default: standard error).
using LogSink = std::function<void(std::string_view target, std::string message,
                                   std::string_view level)>;
void set_log_sink(LogSink sink);
void fw_log(std::string_view target, std::string message, std::string_view level);

}  // namespace vantora::framework
