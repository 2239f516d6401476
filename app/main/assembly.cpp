/*
 * Puts the application together and drives it from launch to exit code. The registrations made on
 * the builder share a few objects: the gate for work that waits for the window, and a slot for the
 * application handle that set-up fills and the media scheme reads. The context is made on a thread
 * with its own stack size, then moved into the build along with the backend. After the event loop
 * returns, the commands are finished while the application still exists. A failed step before the
 * loop, or a loop that reports an error, gives the start-up failure code.
 */
#include "app/main/assembly.h"

#include <glib-unix.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/base/lazy.h"
#include "app/base/runtime.h"
#include "app/base/thread.h"
#include "app/capture/frame_scheme.h"
#include "app/capture/phone_feed_scheme.h"
#include "app/context/context.h"
#include "app/main/entry.h"
#include "app/main/lifecycle.h"
#include "app/main/program_commands.h"
#include "app/main/setup.h"
#include "app/media/media_stream.h"
#include "app/shell/log.h"
#include "app/state/app_state.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/plugins.h"

namespace vantora::app_main {

namespace fs = std::filesystem;

// Takes an environment value only when it is an absolute path. With XDG_DATA_HOME empty or set to
// "data", the HOME branch is tried; with neither usable there is no folder, and the caller goes on
// without one.
std::optional<fs::path> default_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = fs::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / std::string(context::IDENTIFIER);
}

namespace {

// The asset scope needs the folder before the application is built; the
// set-up hook reports a folder it cannot create.
void prepare_data_dir(const std::optional<fs::path>& dir) {
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  // An existing folder is no error for create_directories, so its mode is also narrowed to the
  // owner at each start.
  if (!ec) ::chmod(dir->c_str(), 0700);
}

}  // namespace

namespace {
// Set by assemble: whether this application's exit ends the process.
std::atomic<bool> g_process_run{false};
}  // namespace

framework::Builder assemble(const RunOptions& options) {
  // Installed first, so that messages from the framework during the steps below already reach the
  // diagnostic log.
  framework::set_log_sink([](std::string_view target, std::string message, std::string_view level) {
    write_diag_log(target, std::move(message), level);
  });
  auto data_dir = options.app_data_dir ? options.app_data_dir : default_app_data_dir();
  prepare_data_dir(data_dir);

  framework::Builder b;
  b.args(options.argv);
  if (data_dir) b.app_data_dir(data_dir->string());
  b.plugin(std::make_unique<framework::UpdaterPlugin>());
  b.plugin(std::make_unique<framework::ProcessPlugin>());
  add_program_state(b);
  b.register_uri_scheme("capframe", capture::serve_capframe);
  // Media files are judged by the application's asset scope; its handle is
  // there once set-up has run, before any page can ask.
  auto scope_app = std::make_shared<base::OnceValue<framework::AppHandle>>();
  b.register_async_uri_scheme("mediastream", media::mediastream_handler([scope_app](const std::string& canonical) {
    const framework::AppHandle* app = scope_app->get();
    return app != nullptr && app->asset_scope_allows(canonical);
  }));
  b.register_uri_scheme("capau", capture::serve_capau);
  // The flag belongs to the process, not to the builder: with several applications in one process,
  // the latest assemble decides what on_run_event reads.
  g_process_run.store(options.start_workers);
  // Set-up and the window-event handler must hold the same gate, or work queued by one would never
  // be released by the other.
  auto after_window = options.after_window ? options.after_window : std::make_shared<AfterWindow>();
  ProgramOptions program{data_dir, options.open_main_window, options.start_workers,
                         options.announce_diag_lines, options.start_workers || options.start_day_logs,
                         options.adjust_services, after_window};
  // The handle is stored before the services are set up. Until then the media check finds a null
  // pointer and refuses the file.
  b.setup([program, scope_app](framework::AppHandle& app) -> framework::FwResult<void> {
    scope_app->set(app);
    ProgramServices services(app, program);
    return setup_app(app, services);
  });
  b.invoke_handler(program_invoke_handler());
  b.on_window_event([after_window](framework::AppHandle& app, const framework::WindowEvent& e) {
    if (e.kind == framework::WindowEventKind::PageLoadFinished) {
      startup_step("page loaded");
      write_diag_log(e.label, "page loaded: " + e.url, "info");
      const auto& windows = app.context().config.windows;
      // Only the first window in the configuration releases the waiting work; a page loading in
      // another window is just logged. The gate opens after its settle time, and the timer's copy
      // of the pointer keeps it alive until then.
      if (!windows.empty() && e.label == windows.front().label) {
        base::global_runtime().call_after(after_window->settle(), [after_window] { after_window->open(); });
      }
    }
    on_main_window_event(app, e);
  });
  return b;
}

// The thread writes into a local of this function through a reference, which holds only because
// the join comes before any return that follows a successful spawn.
std::optional<framework::Context> build_context_on_own_thread(
    const std::function<framework::Context()>& make) {
  std::optional<framework::Context> result;
  auto thread = base::spawn_named_thread(
      "generated context creation", [&result, &make] { result = make(); },
      base::ThreadOptions{CONTEXT_THREAD_STACK_BYTES});
  if (!thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thread.error().message.c_str());
    return std::nullopt;
  }
  thread->join();
  // An optional that is still empty after the join means that make never came back with a value.
  if (!result) std::fprintf(stderr, "the generated context panicked during creation\n");
  return result;
}

std::optional<framework::Context> build_context_on_own_thread() {
  auto assets = std::make_shared<context::UiAssets>(context::UiAssets::embedded());
  return build_context_on_own_thread([assets] { return context::build_context_thread(assets); });
}

void on_run_event(framework::AppHandle& app, const framework::RunEvent& event) {
  handle_run_event(app, event, program_exit_stops(g_process_run.load(), app.state<state::AppState>()));
}

namespace {

// The order matters: adjust_context must see the context before it is moved into the build, and
// before_loop needs the built application but must act before events flow.
int build_and_run(const RunOptions& options, std::unique_ptr<framework::Backend> backend,
                  const std::function<void(framework::App&)>& before_loop) {
  framework::Builder builder = assemble(options);
  startup_step("assembled");
  auto context = build_context_on_own_thread();
  if (!context) return STARTUP_FAILURE_CODE;
  if (options.adjust_context) options.adjust_context(*context);
  startup_step("context built");
  auto app = builder.build(std::move(*context), std::move(backend));
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().message.c_str());
    return STARTUP_FAILURE_CODE;
  }
  if (before_loop) before_loop(**app);
  startup_step("application built");
  auto code = (*app)->run(on_run_event);
  // Done before the loop's result is looked at, so commands are also finished when the loop ended
  // with an error.
  finish_program_commands((*app)->handle());
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().message.c_str());
    return STARTUP_FAILURE_CODE;
  }
  return *code;
}

// GLib calls this from its main loop rather than inside the signal handler, so ordinary calls are
// allowed here. Returning G_SOURCE_CONTINUE keeps the source, and a second signal is handled the
// same way.
gboolean on_stop_signal(gpointer data) {
  startup_step("stop signal");
  static_cast<framework::AppHandle*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_with_backend(const RunOptions& options, std::unique_ptr<framework::Backend> backend) {
  return build_and_run(options, std::move(backend), {});
}

int run(const RunOptions& options) {
  // The variable counts by being present: an empty value or "0" turns the console on too.
  auto backend = framework::gtk::make_gtk_backend(
      framework::gtk::GtkOptions{std::getenv("VANTORA_WEBVIEW_CONSOLE") != nullptr});
  startup_step("window system opened");
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().message.c_str());
    return STARTUP_FAILURE_CODE;
  }
  return build_and_run(options, std::move(*backend), [](framework::App& app) {
    // A terminating signal ends the program the orderly way, through the
    // exit request and the exit event.
    g_unix_signal_add(SIGTERM, on_stop_signal, &app.handle());
    // The callback keeps the bare address of the handle; build_and_run owns the application until
    // the loop has returned, so the address holds while signals are dispatched.
    g_unix_signal_add(SIGINT, on_stop_signal, &app.handle());
  });
}

}  // namespace vantora::app_main
