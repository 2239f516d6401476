#pragma once
// The application's insides shared by both backends: the checks every call
// passes, scheme serving, events, windows and the exit sequence. Touched on
// the event-loop thread only, unless a member says otherwise.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "framework/app.h"

namespace vantora::framework {

struct SchemeEntry {
  SchemeHandler handler;
  bool async = false;
};

class AppCore final : public BackendHost {
 public:
  AppCore() = default;
  ~AppCore() override;

  // --- BackendHost
  void bridge_message(const PageSource& source, std::string_view message, ReplySink reply) override;
  void scheme_request(const PageSource& source, SchemeRequest request,
                      SchemeResponder responder) override;
  bool close_requested(const std::string& label) override;
  void window_event(const WindowEvent& event) override;
  std::string invoke_key_for_page(const std::string& page_url) const override;

  // --- used by the handle and the built-in modules
  void dispatch(Invocation&& inv);
  void request_exit(std::optional<int> code, bool restart);
  // `payload_json` is JSON text as the records writer makes it; it goes out
  // byte for byte.
  void emit_now(const std::optional<std::string>& target, const std::string& event,
                const std::string& payload_json);
  FwResult<void> create_window_now(WindowConfig config, WindowEventListener listener);
  void listen(const std::string& label, const std::string& event);
  void unlisten(const std::string& label, const std::string& event);
  // Runs fn on the loop thread and waits for it (at once when already there).
  void on_loop(const std::function<void()>& fn);

  FwResult<void> start(RunEventHandler handler);
  int finish();

  Context context;
  std::unique_ptr<Backend> backend;
  std::vector<std::unique_ptr<Plugin>> owned_plugins;
  std::map<std::string, Plugin*, std::less<>> plugins;
  std::vector<std::string> user_plugin_order;
  std::map<std::type_index, std::shared_ptr<void>> state;  // fixed once built
  std::map<std::string, SchemeEntry> schemes;
  std::function<FwResult<void>(AppHandle&)> setup_hook;
  InvokeHandler invoke_handler;
  std::vector<WindowEventListener> window_listeners;
  std::vector<std::string> argv;
  std::function<void(const std::vector<std::string>&)> restart_spawner;
  std::string app_data_dir;
  std::string invoke_key;
  // Files allowed into the asset scope at run time, by canonical path; any thread.
  mutable std::mutex asset_files_mutex;
  std::set<std::string, std::less<>> asset_files;
  bool asset_scope_allows(const std::string& canonical_path) const;
  std::shared_ptr<AppHandle> handle;

  // Run-time records.
  RunEventHandler run_handler;
  std::map<std::string, WindowEventListener> own_listeners;    // by window label
  std::map<std::string, std::map<std::string, int>> page_listeners;  // label -> event -> count
  std::optional<int> exit_code;
  bool restart_requested = false;
  bool exiting = false;
  bool finished = false;
  // Set as the loop has ended for good: work handed to it from other threads
  // will not run any more, so their waits end instead of holding the exit.
  std::atomic<bool> loop_ended{false};

 private:
  void run_event(const RunEvent& event);
  void serve_app_page(const SchemeRequest& request, const SchemeResponder& responder);
  void serve_ipc(const PageSource& source, bool local, SchemeRequest request,
                 const SchemeResponder& responder);
  void serve_asset_file(const SchemeRequest& request, const SchemeResponder& responder);
  void notify_window(const WindowEvent& event);
};

// The framework's own operations ("plugin:event|listen", "plugin:window|title", ...).
void add_core_modules(AppCore& core);

// The runtime's default restart: this program again with the same arguments.
void spawn_self(const std::vector<std::string>& argv);

}  // namespace vantora::framework
