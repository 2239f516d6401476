/*
 * Opens and steers the application's editor, designer, private search and help windows through
 * framework::AppHandle. page_window builds the shared configuration, and each opener adds its own
 * address, sizes and log callback. The help window also gets two link callbacks that ask the rules
 * in help.h and hand outside addresses to open_external_link. Two replaceable hooks, one for
 * browser arguments and one for opening links, sit behind a single mutex; they are copied under
 * the lock and called after it is released.
 */
#include "app/presentations/windows.h"

#include <mutex>

#include "app/base/runtime.h"
#include "app/presentations/help.h"
#include "app/shell/log.h"
#include "framework/app.h"
#include "platform/uri_launcher.h"

namespace vantora::presentations {

namespace {

// Guards both hook slots below. Like them it is a function-local static, so it is ready on first
// use even when another file's start-up code calls a setter.
std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
// Empty until set_window_browser_args fills it; hold hooks_mutex while touching the returned
// reference.
std::function<std::vector<std::string>()>& browser_args_hook() {
  static std::function<std::vector<std::string>()> f;
  return f;
}
std::function<void(const std::string&)>& opener_hook() {
  static std::function<void(const std::string&)> f;
  return f;
}

// Drops the result of the operation, so callers cannot learn from it whether the window was there
// or obeyed.
void op(framework::AppHandle& app, const std::string& label, framework::WindowOp::Kind kind) {
  framework::WindowOp o;
  o.kind = kind;
  (void)app.window_op(label, o);
}

// Carries out the editor's window steps on the real application. It keeps a reference to the
// handle, which must outlive this object.
class AppEditorWindows final : public EditorWindows {
 public:
  explicit AppEditorWindows(framework::AppHandle& app) : app_(app) {}
  bool editor_exists() override { return window_exists(app_, EDITOR_LABEL); }
  void bring_editor_to_front() override { bring_to_front(app_, EDITOR_LABEL); }
  void emit_to_editor(const std::string& event, const records::Json& payload) override {
    app_.emit_to(EDITOR_LABEL, event, payload);
  }
  Result<void> create_editor() override {
    auto c = page_window(EDITOR_LABEL, "Vantora Presentation Editor", "index.html?role=presentation-editor", 1440,
                         900, 1100, 680);
    // The callback captures nothing, so it stays valid however long the window lives.
    auto made = app_.create_window(c, [](framework::AppHandle&, const framework::WindowEvent& e) {
      if (e.kind == framework::WindowEventKind::PageLoadFinished)
        write_diag_log("presentation", "editor window page load finished", "info");
    });
    if (!made) return fail(AppError::msg(made.error().message));
    return {};
  }
  void destroy_editor() override { op(app_, EDITOR_LABEL, framework::WindowOp::Destroy); }
  void close_main() override {
    // Looks for the main window first, so closing it when it is already gone does nothing.
    if (window_exists(app_, MAIN_LABEL)) op(app_, MAIN_LABEL, framework::WindowOp::Close);
  }

 private:
  framework::AppHandle& app_;
};

// The same kind of adapter for the overlay designer, with show, focus and hide as separate steps
// for the caller to order.
class AppDesignerWindows final : public DesignerWindows {
 public:
  explicit AppDesignerWindows(framework::AppHandle& app) : app_(app) {}
  bool exists() override { return window_exists(app_, DESIGNER_LABEL); }
  void show() override { op(app_, DESIGNER_LABEL, framework::WindowOp::Show); }
  void focus() override { op(app_, DESIGNER_LABEL, framework::WindowOp::Focus); }
  void hide() override { op(app_, DESIGNER_LABEL, framework::WindowOp::Hide); }
  void destroy() override { op(app_, DESIGNER_LABEL, framework::WindowOp::Destroy); }
  Result<void> create() override {
    auto c = page_window(DESIGNER_LABEL, "Vantora \u2014 Overlay Designer", "index.html?role=designer", 1440, 900,
                         1100, 680);
    auto made = app_.create_window(c, [](framework::AppHandle&, const framework::WindowEvent& e) {
      if (e.kind == framework::WindowEventKind::PageLoadStarted)
        write_diag_log("designer", "window page load started: " + e.url, "info");
      else if (e.kind == framework::WindowEventKind::PageLoadFinished)
        write_diag_log("designer", "window page load finished", "info");
    });
    if (!made) return fail(AppError::msg(made.error().message));
    return {};
  }

 private:
  framework::AppHandle& app_;
};

// What a navigation of the help window does: stays, goes to the browser, or
// is dropped with a line in the log.
bool docs_navigation(const std::string& url) {
  // The return value answers the window: true lets the page load, false stops it. An outside
  // address is therefore handed to the browser and also stopped here.
  switch (classify_docs_navigation(url)) {
    case DocsLinkAction::Stay: return true;
    case DocsLinkAction::OpenExternally: open_external_link(url); return false;
    case DocsLinkAction::Refuse: {
      auto u = split_url(url);
      // Logs scheme, host and path and leaves the port out; an address that cannot be split is
      // logged as a bare "://".
      const std::string shown = u ? u->scheme + "://" + u->host + u->path : std::string("://");
      write_diag_log("docs", "refused: " + shown, "info");
      return false;
    }
  }
  // Reached only with a value outside the enum; the navigation is then stopped.
  return false;
}

// Uses the link rule, not the navigation rule, so an approved player that asks for a new window
// goes to the browser. An address classed as Stay or Refuse opens nothing.
void docs_new_window(const std::string& url) {
  if (classify_docs_link(url) == DocsLinkAction::OpenExternally) open_external_link(url);
}

}  // namespace

// Affects windows configured from now on; those already built keep their arguments. An empty
// function switches the hook off.
void set_window_browser_args(std::function<std::vector<std::string>()> args) {
  std::lock_guard l(hooks_mutex());
  browser_args_hook() = std::move(args);
}

// Replaces the system handler for outside links; an empty function brings it back.
void set_external_link_opener(std::function<void(const std::string&)> opener) {
  std::lock_guard l(hooks_mutex());
  opener_hook() = std::move(opener);
}

void open_external_link(const std::string& url) {
  std::function<void(const std::string&)> opener;
  {
    // The copy lets the opener run without the lock. The mutex is not recursive, so an opener that
    // called set_external_link_opener would otherwise deadlock.
    std::lock_guard l(hooks_mutex());
    opener = opener_hook();
  }
  // A set opener runs at once on the caller's thread and the system handler is not used.
  if (opener) return opener(url);
  // The window's callback waits for us; the system's handler may take a while.
  base::global_runtime().post([url] { (void)platform::gio_uri_launcher()->open_uri(url); });
}

// The common start for the windows here: label, address, sizes and the dark background. Callers
// may add to the result before passing it to create_window.
framework::WindowConfig page_window(std::string label, std::string title, std::string url, double width,
                                    double height, double min_width, double min_height) {
  framework::WindowConfig c;
  c.label = std::move(label);
  c.title = std::move(title);
  c.url = std::move(url);
  c.width = width;
  c.height = height;
  c.min_width = min_width;
  c.min_height = min_height;
  c.background_color = "#0a0a0a";
  std::function<std::vector<std::string>()> args;
  {
    std::lock_guard l(hooks_mutex());
    args = browser_args_hook();
  }
  // Asked anew for each window, outside the lock for the same reason as the link opener.
  if (args) c.browser_args = args();
  return c;
}

bool window_exists(framework::AppHandle& app, const std::string& label) { return app.window_info(label).has_value(); }

// Restores a minimized window before showing it, and focuses last, once it is on screen.
void bring_to_front(framework::AppHandle& app, const std::string& label, bool unminimize) {
  if (unminimize) op(app, label, framework::WindowOp::Unminimize);
  op(app, label, framework::WindowOp::Show);
  op(app, label, framework::WindowOp::Focus);
}

// Keeps to one search window: an open one is raised as it is, with its page untouched, and a new
// one is created only when none exists.
Result<void> private_search_open(framework::AppHandle& app) {
  if (window_exists(app, PRIVATE_SEARCH_LABEL)) {
    op(app, PRIVATE_SEARCH_LABEL, framework::WindowOp::Show);
    op(app, PRIVATE_SEARCH_LABEL, framework::WindowOp::Unminimize);
    op(app, PRIVATE_SEARCH_LABEL, framework::WindowOp::Focus);
    return {};
  }
  auto c = page_window(PRIVATE_SEARCH_LABEL, PRIVATE_SEARCH_TITLE, "index.html?role=scripture-search", 560, 760, 380,
                       560);
  auto made = app.create_window(c, [](framework::AppHandle&, const framework::WindowEvent& e) {
    if (e.kind == framework::WindowEventKind::PageLoadFinished)
      write_diag_log(PRIVATE_SEARCH_LABEL, "window page load finished", "info");
  });
  if (!made) return fail(AppError::msg(made.error().message));
  return {};
}

// The caller owns the adapter, but the adapter only borrows app, so app has to live longer.
std::unique_ptr<EditorWindows> app_editor_windows(framework::AppHandle& app) {
  return std::make_unique<AppEditorWindows>(app);
}

// Shared rather than unique ownership, so several holders can keep the adapter; the same rule on
// the lifetime of app applies.
std::shared_ptr<DesignerWindows> app_designer_windows(framework::AppHandle& app) {
  return std::make_shared<AppDesignerWindows>(app);
}

// Checks the page first, so a bad path fails without touching any window. An open help window is
// then navigated and raised; otherwise one is created, centred and focused. No path means the
// default page.
Result<void> docs_open(framework::AppHandle& app, const std::optional<std::string>& path) {
  auto address = docs_page_path(path.value_or(DEFAULT_DOCS_PAGE));
  if (!address) return fail(AppError::invalid_input("not a documentation page"));
  if (auto info = app.window_info(DOCS_LABEL)) {
    // If the open window's address is no usable base, as with about:blank, the navigation is
    // skipped; the window still comes to the front and the call succeeds.
    if (auto target = resolve_docs_address(info->url, *address)) {
      framework::WindowOp nav;
      nav.kind = framework::WindowOp::Navigate;
      nav.text = *target;
      (void)app.window_op(DOCS_LABEL, nav);
    }
    bring_to_front(app, DOCS_LABEL);
    return {};
  }
  auto c = page_window(DOCS_LABEL, "Vantora Help", *address, 1200, 820, 600, 400);
  // Both callbacks must be in the configuration before create_window receives it: one decides on
  // navigations inside the window, the other on requests for a new one.
  c.allow_navigation = docs_navigation;
  c.new_window_requested = docs_new_window;
  auto made = app.create_window(c, [](framework::AppHandle&, const framework::WindowEvent& e) {
    if (e.kind == framework::WindowEventKind::PageLoadStarted) write_diag_log("docs", "Started: " + e.url, "info");
    else if (e.kind == framework::WindowEventKind::PageLoadFinished)
      write_diag_log("docs", "Finished: " + e.url, "info");
  });
  if (!made) return fail(AppError::msg(made.error().message));
  // Centred on its screen and focused; a failure is no matter.
  if (auto info = app.window_info(DOCS_LABEL)) {
    auto monitors = app.monitors();
    if (!monitors.empty()) {
      const auto& m = monitors.front();
      framework::WindowOp pos;
      pos.kind = framework::WindowOp::SetPosition;
      // Half the spare room on each axis, added to the monitor's origin. On a 1920 by 1080 monitor
      // at 0,0 a window of 1200 by 820 goes to 360,130. Where the window is larger than the
      // monitor, max keeps the offset at 0, so its top left corner stays on the screen.
      pos.a = m.x + std::max(0, (m.width - info->width) / 2);
      pos.b = m.y + std::max(0, (m.height - info->height) / 2);
      (void)app.window_op(DOCS_LABEL, pos);
    }
  }
  op(app, DOCS_LABEL, framework::WindowOp::Focus);
  return {};
}

}  // namespace vantora::presentations
