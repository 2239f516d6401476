/*
 * Forwards the public handle, builder and application classes to one shared AppCore. Window calls
 * go through on_loop and return what the lambda stored there, while events and exit requests run
 * at once on the loop thread and are queued from other threads. The builder merely collects parts
 * until build moves them into the core, attaches the backend, registers the schemes and
 * initialises the plugins, in that order. After that come start, the loop and finish.
 */
#include "framework/app.h"

#include "framework/core.h"

#include "app/records/json.h"

namespace vantora::framework {

// ---------------------------------------------------------------- handle

const Context& AppHandle::context() const { return core_->context; }

// Looks up by exact type, so a value managed as a derived class is not found under its base. The
// pointer is borrowed: the core's map keeps the ownership.
void* AppHandle::state_ptr(std::type_index type) const {
  auto it = core_->state.find(type);
  return it == core_->state.end() ? nullptr : it->second.get();
}

FwResult<void> AppHandle::create_window(WindowConfig config, WindowEventListener listener) {
  FwResult<void> r;
  // The lambda writes r by reference, so the return below relies on on_loop having run it to its
  // end.
  core_->on_loop([&] { r = core_->create_window_now(std::move(config), std::move(listener)); });
  return r;
}

FwResult<void> AppHandle::window_op(const std::string& label, WindowOp op) {
  FwResult<void> r;
  core_->on_loop([&] {
    if (op.kind == WindowOp::Close) {
      // A close asked for by the program goes through the same request as
      // the window's close button, so handlers can hold it back.
      bool known = false;
      // Labels are checked first so that an unknown window gives an error and no close request is
      // raised for it.
      for (const auto& l : core_->backend->window_labels()) known = known || l == label;
      if (!known) {
        r = fw_fail("window not found: " + label);
        return;
      }
      // A close that is held back leaves r at its success value, so the caller cannot tell from
      // the result that the window stayed open.
      if (!core_->close_requested(label)) return;
      // The handlers have agreed by now, so the backend gets Destroy and never sees Close from
      // this path.
      op.kind = WindowOp::Destroy;
    }
    r = core_->backend->apply(label, op);
  });
  return r;
}

std::optional<WindowInfo> AppHandle::window_info(const std::string& label) {
  std::optional<WindowInfo> r;
  core_->on_loop([&] { r = core_->backend->window_info(label); });
  return r;
}

std::vector<std::string> AppHandle::window_labels() {
  std::vector<std::string> r;
  core_->on_loop([&] { r = core_->backend->window_labels(); });
  return r;
}

std::vector<Monitor> AppHandle::monitors() {
  std::vector<Monitor> r;
  core_->on_loop([&] { r = core_->backend->monitors(); });
  return r;
}

void AppHandle::emit(const std::string& event, const Json& payload) {
  emit_json(event, records::write_json(payload));
}

void AppHandle::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  emit_json_to(label, event, records::write_json(payload));
}

void AppHandle::emit_json(const std::string& event, std::string payload_json) {
  // The queued lambda captures the core pointer instead of this, so it does not depend on this
  // handle object still existing when it runs.
  AppCore* core = core_;
  // On the loop thread the event goes out before this returns; from other threads it is delivered
  // later. The empty target means no single window is addressed.
  if (core->backend->on_loop_thread()) return core->emit_now(std::nullopt, event, payload_json);
  core->backend->post([core, event, payload = std::move(payload_json)] {
    core->emit_now(std::nullopt, event, payload);
  });
}

void AppHandle::emit_json_to(const std::string& label, const std::string& event, std::string payload_json) {
  AppCore* core = core_;
  if (core->backend->on_loop_thread()) return core->emit_now(label, event, payload_json);
  core->backend->post([core, label, event, payload = std::move(payload_json)] {
    core->emit_now(label, event, payload);
  });
}

void AppHandle::exit(int code) {
  AppCore* core = core_;
  run_on_main([core, code] { core->request_exit(code, false); });
}

void AppHandle::restart() {
  AppCore* core = core_;
  // A restart carries no exit code, which sets it apart from exit(0) when the request is examined.
  run_on_main([core] { core->request_exit(std::nullopt, true); });
}

// Runs fn inline on the loop thread, otherwise queues it and returns without waiting. Callers on
// other threads must therefore not let fn refer to their local variables.
void AppHandle::run_on_main(std::function<void()> fn) {
  if (core_->backend->on_loop_thread()) {
    fn();
    return;
  }
  core_->backend->post(std::move(fn));
}

FwResult<void> AppHandle::allow_asset_file(const std::string& canonical_path) {
  // The empty test comes first because front() needs at least one character. Only the leading
  // slash is verified here; resolving links is the caller's duty.
  if (canonical_path.empty() || canonical_path.front() != '/') {
    return fw_fail("the asset scope takes absolute paths only: " + canonical_path);
  }
  std::lock_guard<std::mutex> l(core_->asset_files_mutex);
  // A path already in the set is accepted even when the scope is full: with 200,000 entries,
  // adding one of them again succeeds and a new one fails.
  if (core_->asset_files.size() >= MAX_ASSET_FILES && !core_->asset_files.contains(canonical_path)) {
    return fw_fail("the asset scope is full");
  }
  core_->asset_files.insert(canonical_path);
  return {};
}

bool AppHandle::asset_scope_allows(const std::string& canonical_path) const {
  return core_->asset_scope_allows(canonical_path);
}

bool AppHandle::on_main_thread() const { return core_->backend->on_loop_thread(); }

// Answers a borrowed pointer, or null for an unknown name. During build a plugin becomes visible
// here only after its own initialize has succeeded.
Plugin* AppHandle::plugin(std::string_view name) const {
  auto it = core_->plugins.find(name);
  return it == core_->plugins.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- builder

struct Builder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::map<std::type_index, std::shared_ptr<void>> state;
  std::map<std::string, SchemeEntry> schemes;
  std::function<FwResult<void>(AppHandle&)> setup;
  InvokeHandler invoke;
  std::vector<WindowEventListener> window_listeners;
  std::vector<std::string> argv;
  std::function<void(const std::vector<std::string>&)> spawner = spawn_self;
  std::string app_data_dir;
  std::string invoke_key;
  // Registration methods return the builder for chaining and so cannot report errors; they leave
  // them here and build fails with the first one.
  std::vector<std::string> problems;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
// Defined here and not in the header because destroying the unique_ptr needs the complete Parts
// type.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

bool Builder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  // emplace keeps the first value of a type, and false tells the caller that the new one was
  // dropped.
  return parts_->state.emplace(type, std::move(value)).second;
}

Builder& Builder::register_uri_scheme(const std::string& scheme, SchemeHandler handler) {
  // The false flag marks a handler that answers before it returns. Both kinds share one map, so a
  // name cannot be registered once as each kind.
  if (!parts_->schemes.emplace(scheme, SchemeEntry{std::move(handler), false}).second) {
    parts_->problems.push_back("scheme " + scheme + " registered twice");
  }
  return *this;
}

Builder& Builder::register_async_uri_scheme(const std::string& scheme, SchemeHandler handler) {
  if (!parts_->schemes.emplace(scheme, SchemeEntry{std::move(handler), true}).second) {
    parts_->problems.push_back("scheme " + scheme + " registered twice");
  }
  return *this;
}

Builder& Builder::setup(std::function<FwResult<void>(AppHandle&)> hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->invoke = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventListener listener) {
  parts_->window_listeners.push_back(std::move(listener));
  return *this;
}

Builder& Builder::args(std::vector<std::string> argv) {
  parts_->argv = std::move(argv);
  return *this;
}

Builder& Builder::restart_spawner(std::function<void(const std::vector<std::string>&)> spawner) {
  parts_->spawner = std::move(spawner);
  return *this;
}

Builder& Builder::app_data_dir(std::string dir) {
  parts_->app_data_dir = std::move(dir);
  return *this;
}

Builder& Builder::invoke_key(std::string key) {
  parts_->invoke_key = std::move(key);
  return *this;
}

namespace {

bool reserved_scheme(std::string_view s) {
  return s == APP_SCHEME || s == IPC_SCHEME || s == ASSET_SCHEME || s == "http" || s == "https" ||
         s == "file" || s == "data" || s == "blob" || s == "about";
}

}  // namespace

// Moves the collected parts out, so a builder serves for one build. A failure after that point
// discards the half-built application.
FwResult<std::unique_ptr<App>> Builder::build(Context context, std::unique_ptr<Backend> backend) {
  auto& p = *parts_;
  if (!p.problems.empty()) return fw_fail(p.problems.front());
  if (!backend) return fw_fail("no backend");
  std::unique_ptr<App> app(new App());
  AppCore& core = app->core();
  core.context = std::move(context);
  core.backend = std::move(backend);
  core.state = std::move(p.state);
  core.schemes = std::move(p.schemes);
  core.setup_hook = std::move(p.setup);
  core.invoke_handler = std::move(p.invoke);
  core.window_listeners = std::move(p.window_listeners);
  core.argv = std::move(p.argv);
  core.restart_spawner = std::move(p.spawner);
  core.app_data_dir = std::move(p.app_data_dir);
  core.invoke_key = p.invoke_key.empty() ? random_hex(32) : std::move(p.invoke_key);
  // Plugins receive this handle in initialize, so it must exist before the loop below. It points
  // at the core, which the App holds on the heap and whose address therefore stays the same.
  core.handle = std::make_shared<AppHandle>(&core);

  // Reserved names are refused before the backend is attached or told of any scheme.
  for (const auto& [name, _] : core.schemes) {
    if (reserved_scheme(name)) return fw_fail("scheme " + name + " is the framework's own");
  }
  core.backend->attach(&core, core.context);
  core.backend->register_scheme(std::string(APP_SCHEME));
  core.backend->register_scheme(std::string(IPC_SCHEME));
  core.backend->register_scheme(std::string(ASSET_SCHEME));
  for (const auto& [name, _] : core.schemes) core.backend->register_scheme(name);

  for (auto& plugin : p.plugins) {
    std::string name = plugin->name();
    if (core.plugins.contains(name)) return fw_fail("plugin " + name + " added twice");
    const Json* cfg = nullptr;
    // Reads the configuration from the core, since the context parameter has already been moved
    // from. A plugin without an entry gets a null value.
    if (auto it = core.context.config.plugins.find(name); it != core.context.config.plugins.end()) {
      cfg = &*it;
    }
    static const Json null_json;
    auto r = plugin->initialize(*core.handle, cfg ? *cfg : null_json);
    if (!r) return fw_fail("plugin " + name + " failed to initialise: " + r.error().message);
    // The raw pointer has to be taken before the move two lines down, which leaves plugin null.
    core.plugins[name] = plugin.get();
    core.user_plugin_order.push_back(name);
    core.owned_plugins.push_back(std::move(plugin));
  }
  add_core_modules(core);
  return app;
}

// ---------------------------------------------------------------- app

App::App() : core_(std::make_unique<AppCore>()) {}
// Defaulted here because the header only declares AppCore, and deleting it needs the full type.
App::~App() = default;
AppHandle& App::handle() { return *core_->handle; }
AppCore& App::core() { return *core_; }

FwResult<void> App::start(RunEventHandler handler) { return core_->start(std::move(handler)); }
int App::finish() { return core_->finish(); }

// A failed start returns its error without entering the loop or calling finish. Otherwise run_loop
// blocks until the loop is told to quit, and finish supplies the exit code.
FwResult<int> App::run(RunEventHandler handler) {
  auto started = start(std::move(handler));
  if (!started) return std::unexpected(started.error());
  core_->backend->run_loop();
  return finish();
}

}  // namespace vantora::framework
