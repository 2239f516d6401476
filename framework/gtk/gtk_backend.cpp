/*
 * Shows the application's windows with GTK 3 and WebKitGTK on X11, and passes what happens in them
 * to a BackendHost. Each window has a heap record whose address every GTK and WebKit callback
 * receives; the owner_ table leads from it back to the backend and stops doing so once the window
 * is destroyed. Page requests come in as script messages, as raw-body messages from the web
 * process or as custom-scheme requests, and each becomes a host call whose answer is brought back
 * to the loop's thread. Schemes must be registered before the first window, because that is when
 * the web extension is told their names. attach must also come before any window, since callbacks
 * use the host without a test.
 */
#include "framework/gtk/gtk_backend.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "app/base/byte_pool.h"
#include "app/base/panic.h"
#include "framework/bridge.h"
#include "framework/gtk/output_window.h"
#include "framework/gtk/outside_pages.h"
#include "framework/gtk/webext/byte_call.h"
#include "framework/permissions.h"

namespace vantora::framework::gtk {

namespace {

// Applies to scheme bodies and raw-body messages alike. 64u << 20 is 67,108,864 bytes, and a body
// of exactly that size still passes.
constexpr size_t MAX_SCHEME_BODY_BYTES = 64u << 20;
// Bodies from this size up have buffers of their own mapping (heap.h).
constexpr size_t LARGE_BODY_BYTES = 1u << 20;
// The web extension's message naming the process that shows a page.
constexpr std::string_view WEB_PROCESS_MESSAGE = "vantora-web-process";

// A page's memory area for large raw bodies, mapped for reading (see the
// extension's byte_calls.cpp).
struct SharedBodyArea {
  const uint8_t* base = nullptr;
  size_t slot_size = 0;
  // Messages number the slots from 1 and use 0 for a body sent inside the message.
  uint32_t slots = 0;
  ~SharedBodyArea() {
    // The length must be the one map_body_area mapped, or part of the area would stay mapped.
    if (base) munmap(const_cast<uint8_t*>(base), slot_size * slots);
  }
};

// Callbacks keep this record's address, so it lives in a unique_ptr and must not be copied or
// moved while its window is open.
struct GtkWindowRec {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool maximized = false, minimized = false, fullscreen = false, focused = false;
  bool always_on_top = false;
  // Read and cleared by on_policy at the next navigation decision.
  bool core_navigation = false;  // the next main-frame load was asked for by the core
  // When empty, on_policy puts no such question to anyone.
  std::function<bool(const std::string&)> allow_navigation;
  std::function<void(const std::string&)> new_window_requested;
  std::string own_media_url;      // pages of this origin may use the camera and microphone
  // Keeps a second media grant from connecting the permission signal twice.
  bool permission_handler = false;
  bool outside = false;  // an outside page: every navigation is asked about
  bool leaves_screens = false;
  std::function<void(int64_t)> web_process;  // an outside page's, told by the web extension
  std::shared_ptr<SharedBodyArea> body_area;  // the page's large raw bodies
};

class GtkBackend;

// An input stream over one span of an open file: the web view reads a large
// media file piece by piece (on GIO's worker threads), never all at once.
struct FileSpanStream {
  // Must stay the first member: GObject treats a pointer to this struct as a pointer to its
  // parent.
  GInputStream parent;
  // GObject allocates the struct as raw memory and runs no C++ constructor, so the C++ body lives
  // behind a pointer made by file_span_stream_new.
  SchemeFileBody* body;  // owned; offset and length move as it is read
};
struct FileSpanStreamClass {
  GInputStreamClass parent_class;
};

// Generates the get_type function and the parent-class pointer, and ties in file_span_stream_init
// and file_span_stream_class_init by name, so renaming those breaks it.
G_DEFINE_TYPE(FileSpanStream, file_span_stream, G_TYPE_INPUT_STREAM)

gssize file_span_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  SchemeFileBody& body = *reinterpret_cast<FileSpanStream*>(stream)->body;
  // Never reads past the span, even if the file goes on: with 300 bytes left and a buffer of 4096,
  // 300 are asked for. A result of 0 tells GIO the stream has ended.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(count, body.length));
  if (want == 0) return 0;
  auto got = body.file->read_at(body.offset, buffer, want);
  if (!got) {
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(got.error().code), got.error().message.c_str());
    return -1;
  }
  // A read may return less than was asked. After 200 of 300 bytes, the offset has moved by 200 and
  // 100 remain for the next call.
  body.offset += *got;
  body.length = *got == 0 ? 0 : body.length - *got;  // a file that shrank ends early
  return static_cast<gssize>(*got);
}

// Deleting the body lets go of its hold on the open file. The parent's finalize must come last, as
// it finishes the object itself.
void file_span_finalize(GObject* object) {
  delete reinterpret_cast<FileSpanStream*>(object)->body;
  G_OBJECT_CLASS(file_span_stream_parent_class)->finalize(object);
}

// Replaces only read and finalize. GInputStream's default asynchronous read calls read_fn on a
// worker thread.
void file_span_stream_class_init(FileSpanStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = file_span_read;
  G_OBJECT_CLASS(klass)->finalize = file_span_finalize;
}

void file_span_stream_init(FileSpanStream* self) { self->body = nullptr; }

// The caller gets the one reference to the stream and must drop it.
GInputStream* file_span_stream_new(SchemeFileBody body) {
  auto* s = static_cast<FileSpanStream*>(g_object_new(file_span_stream_get_type(), nullptr));
  s->body = new SchemeFileBody(std::move(body));
  return G_INPUT_STREAM(s);
}

// Carries a std::function through GLib's void pointer.
struct Task {
  std::function<void()> fn;
};

gboolean run_task(gpointer data) {
  auto* t = static_cast<Task*>(data);
  // A failure must not unwind through GLib's C frames, so it is stopped here.
  base::catch_panic(t->fn);
  return G_SOURCE_REMOVE;
}

// GLib calls this when it drops the source, so the task is freed even if it never ran.
void free_task(gpointer data) { delete static_cast<Task*>(data); }

class GtkBackend final : public Backend {
 public:
  // The constructing thread counts as the loop's thread until run_loop names its own, so windows
  // can be made before the loop runs.
  explicit GtkBackend(GtkOptions options) : options_(options), loop_thread_(std::this_thread::get_id()) {
    context_ = webkit_web_context_get_default();
    loop_ = g_main_loop_new(nullptr, FALSE);
    choose_download_destination(context_);
  }
  // The loop is this object's own reference; the default web context is borrowed and stays.
  ~GtkBackend() override { g_main_loop_unref(loop_); }

  void attach(BackendHost* host, const Context& context) override {
    host_ = host;
    const Icon& icon = context.default_icon;
    // An icon is used only if its bytes fit its size exactly: 32 by 32 needs 4096 bytes. Otherwise
    // GdkPixbuf would read past the end of the data, or the rows would not line up.
    if (icon.width > 0 && icon.rgba.size() == size_t{icon.width} * icon.height * 4) {
      // The pixels are static data of the context, which outlives every window.
      GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width),
                                               static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
      gtk_window_set_default_icon(pb);
      g_object_unref(pb);
    }
  }

  void register_scheme(const std::string& scheme) override {
    // Remembered for prepare_web_processes, which hands the list over once. A scheme added after
    // the first window would be missing from it.
    schemes_.push_back(scheme);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkBackend::on_scheme, this,
                                           nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
    // Lets pages make cross-origin requests to the scheme; whether a page may read the answer is
    // then up to the headers the host sends.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
  }

  FwResult<void> create_window(const WindowConfig& c, const std::string& url) override {
    // Has to come before the first web view, since a web process that is already running does not
    // pick up the extension settings.
    prepare_web_processes();
    auto rec = std::make_unique<GtkWindowRec>();
    rec->label = c.label;
    rec->allow_navigation = c.allow_navigation;
    rec->new_window_requested = c.new_window_requested;
    rec->outside = c.outside != nullptr;
    // This reference is the record's own and is given up in on_destroy.
    rec->ucm = webkit_user_content_manager_new();
    // Outside pages get no command channel at all.
    if (!rec->outside) {
      webkit_user_content_manager_register_script_message_handler_with_reply(
          rec->ucm, std::string(BRIDGE_HANDLER).c_str(), nullptr);
      // The part after "::" limits the signal to messages sent to this one handler name.
      std::string signal = "script-message-with-reply-received::" + std::string(BRIDGE_HANDLER);
      g_signal_connect(rec->ucm, signal.c_str(), G_CALLBACK(&GtkBackend::on_message), rec.get());
    }
    WebKitWebContext* web_context =
        rec->outside ? outside_context(c.outside->data_dir, c.outside->refuse_downloads, web_extension_dir()) : context_;
    if (rec->outside && c.outside->autoplay) {
      // The context, content manager and website policies can only be set while a view is
      // constructed, so they are passed to g_object_new. The view keeps its own reference to the
      // policies.
      WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
      rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                               rec->ucm, "website-policies", policies, nullptr));
      g_object_unref(policies);
    } else {
      rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                               "user-content-manager", rec->ucm, nullptr));
    }
    if (rec->outside && c.outside->web_process) {
      // An outside view gets on_user_message here, and only if someone wants the process number;
      // the app's own views get on_byte_message below. No view has both.
      rec->web_process = c.outside->web_process;
      g_signal_connect(rec->view, "user-message-received", G_CALLBACK(&GtkBackend::on_user_message), rec.get());
    }
    WebKitSettings* s = webkit_web_view_get_settings(rec->view);
    webkit_settings_set_enable_developer_extras(s, c.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, options_.console_to_stdout);
    if (options_.mock_capture_devices) webkit_settings_set_enable_mock_capture_devices(s, TRUE);
    if (c.user_agent) webkit_settings_set_user_agent(s, c.user_agent->c_str());
    if (c.background_color) {
      GdkRGBA rgba;
      // A colour GDK cannot read is passed over, leaving the default background.
      if (gdk_rgba_parse(&rgba, c.background_color->c_str())) {
        webkit_web_view_set_background_color(rec->view, &rgba);
      }
    }
    g_signal_connect(rec->view, "load-changed", G_CALLBACK(&GtkBackend::on_load), rec.get());
    g_signal_connect(rec->view, "load-failed", G_CALLBACK(&GtkBackend::on_load_failed), rec.get());
    g_signal_connect(rec->view, "decide-policy", G_CALLBACK(&GtkBackend::on_policy), rec.get());
    if (!rec->outside) {
      g_signal_connect(rec->view, "user-message-received", G_CALLBACK(&GtkBackend::on_byte_message), rec.get());
    }

    rec->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(rec->window);
    gtk_window_set_title(w, c.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(c.width), static_cast<int>(c.height));
    gtk_window_set_resizable(w, c.resizable);
    gtk_window_set_decorated(w, c.decorations);
    gtk_window_set_keep_above(w, c.always_on_top);
    gtk_window_set_keep_below(w, c.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(w, c.skip_taskbar);
    // Whether the window takes the keyboard when it first shows; it can be
    // clicked into either way.
    gtk_window_set_focus_on_map(w, c.focus && c.accept_focus);
    gtk_window_set_accept_focus(w, c.accept_focus);
    rec->always_on_top = c.always_on_top;
    // -1 means no minimum on that side: a config with only min_width 400 asks for (400, -1).
    if (c.min_width || c.min_height) {
      gtk_widget_set_size_request(rec->window, static_cast<int>(c.min_width.value_or(-1)),
                                  static_cast<int>(c.min_height.value_or(-1)));
    }
    if (c.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (c.x && c.y) gtk_window_move(w, static_cast<int>(*c.x), static_cast<int>(*c.y));
    if (c.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(rec->window);
      // The visual must be chosen before the window is realized. On a screen without an RGBA
      // visual the window keeps the ordinary one.
      if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(rec->window, v);
      // Stops GTK from filling the window with the theme's background behind a transparent page.
      gtk_widget_set_app_paintable(rec->window, TRUE);
    }
    if (GdkRGBA rgba; c.background_color && gdk_rgba_parse(&rgba, c.background_color->c_str())) {
      paint_window_background(rec->window, rgba);
    }
    if (c.parent) {
      // The parent must already be open; an unknown label leaves the window without one. With a
      // parent, this window is destroyed together with it.
      if (auto p = windows_.find(*c.parent); p != windows_.end()) {
        gtk_window_set_transient_for(w, GTK_WINDOW(p->second->window));
        gtk_window_set_destroy_with_parent(w, TRUE);
      }
    }
    if (rec->outside) configure_outside_view(rec->window, rec->view, rec->ucm, *c.outside, c.decorations);
    rec->leaves_screens = rec->outside && c.outside->may_leave_screens;
    gtk_container_add(GTK_CONTAINER(rec->window), GTK_WIDGET(rec->view));
    // "delete-event" is a request the host may refuse; "destroy" reports something that can no
    // longer be stopped.
    g_signal_connect(rec->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), rec.get());
    g_signal_connect(rec->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), rec.get());
    g_signal_connect(rec->window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), rec.get());
    g_signal_connect(rec->window, "window-state-event", G_CALLBACK(&GtkBackend::on_state), rec.get());
    g_signal_connect(rec->window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), rec.get());
    g_signal_connect(rec->window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), rec.get());
    // Maximized and full screen are set before the window is shown, so it need not appear at its
    // normal size first.
    if (c.maximized) gtk_window_maximize(w);
    if (c.fullscreen) gtk_window_fullscreen(w);
    if (c.visible) gtk_widget_show_all(rec->window);
    // A window manager may place a new window by its own rules, whatever
    // position it was given; a move once mapped is the window's own request,
    // which it follows. Full screen then happens on the monitor asked for.
    if (c.visible && c.x && c.y) gtk_window_move(w, static_cast<int>(*c.x), static_cast<int>(*c.y));
    // Kept because rec is moved into the map below.
    GtkWindowRec* raw = rec.get();
    // Until this entry exists, the callbacks connected above find no owner and report nothing, so
    // signals raised while the window was being shown do not reach the host.
    owner_[raw] = this;
    order_.push_back(c.label);
    windows_[c.label] = std::move(rec);
    // Set right before the load so that on_policy lets this first address through without asking
    // allow_navigation.
    raw->core_navigation = true;
    webkit_web_view_load_uri(raw->view, url.c_str());
    return {};
  }

  // Carries out one operation on an open window. An unknown label is an error, not a silent
  // success.
  FwResult<void> apply(const std::string& label, const WindowOp& op) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fw_fail("window not found: " + label);
    GtkWindowRec* r = it->second.get();
    GtkWindow* w = GTK_WINDOW(r->window);
    switch (op.kind) {
      case WindowOp::SetTitle: gtk_window_set_title(w, op.text.c_str()); break;
      case WindowOp::SetSize: gtk_window_resize(w, static_cast<int>(op.a), static_cast<int>(op.b)); break;
      case WindowOp::SetPosition: gtk_window_move(w, static_cast<int>(op.a), static_cast<int>(op.b)); break;
      case WindowOp::Maximize: gtk_window_maximize(w); break;
      case WindowOp::Unmaximize: gtk_window_unmaximize(w); break;
      case WindowOp::Minimize: gtk_window_iconify(w); break;
      case WindowOp::Unminimize: gtk_window_deiconify(w); break;
      // Shows the children too: in a window created hidden the web view has never been shown, and
      // showing the window alone would leave it empty.
      case WindowOp::Show: gtk_widget_show_all(r->window); break;
      case WindowOp::Hide: gtk_widget_hide(r->window); break;
      case WindowOp::Focus: gtk_window_present(w); break;
      case WindowOp::SetFullscreen: op.flag ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); break;
      case WindowOp::FullscreenOnMonitor:
        fullscreen_on_monitor_at(w, static_cast<int>(op.a), static_cast<int>(op.b));
        break;
      case WindowOp::SetAlwaysOnTop:
        gtk_window_set_keep_above(w, op.flag);
        r->always_on_top = op.flag;
        break;
      case WindowOp::SetDecorations:
        if (r->leaves_screens) {
          // A window that may leave the screens has its frame handled by set_outside_frame instead
          // of GTK's decoration switch.
          set_outside_frame(r->window, op.flag);
        } else {
          gtk_window_set_decorated(w, op.flag);
        }
        break;
      case WindowOp::SetResizable: gtk_window_set_resizable(w, op.flag); break;
      case WindowOp::Navigate:
        // Marks the load as the program's own, as in create_window; page_url lets the text be a
        // bare page name.
        r->core_navigation = true;
        webkit_web_view_load_uri(r->view, page_url(op.text).c_str());
        break;
      case WindowOp::Reload: webkit_web_view_reload(r->view); break;
      case WindowOp::SetZoom: webkit_web_view_set_zoom_level(r->view, op.a); break;
      case WindowOp::GrantOwnPageMedia:
        // A later grant replaces the address. The handler reads it at each request, so it is
        // connected only once.
        r->own_media_url = op.text;
        webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(r->view), TRUE);
        if (!r->permission_handler) {
          g_signal_connect(r->view, "permission-request", G_CALLBACK(&GtkBackend::on_permission), r);
          r->permission_handler = true;
        }
        break;
      case WindowOp::Close:
      // Both operations destroy the window without raising "delete-event", so close_requested is
      // not asked. on_destroy frees the record during this call, so r and w must not be used after
      // it.
      case WindowOp::Destroy: gtk_widget_destroy(r->window); break;
    }
    return {};
  }

  std::optional<WindowInfo> window_info(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    GtkWindowRec* r = it->second.get();
    GtkWindow* w = GTK_WINDOW(r->window);
    WindowInfo i;
    i.label = label;
    if (const char* t = gtk_window_get_title(w)) i.title = t;
    if (const char* u = webkit_web_view_get_uri(r->view)) i.url = u;
    gtk_window_get_position(w, &i.x, &i.y);
    gtk_window_get_size(w, &i.width, &i.height);
    // There is no GdkWindow until the window is realized; before that the outer size keeps its
    // default.
    if (GdkWindow* gw = gtk_widget_get_window(r->window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gw, &frame);
      i.outer_width = frame.width;
      i.outer_height = frame.height;
    }
    i.scale_factor = gtk_widget_get_scale_factor(r->window);
    i.visible = gtk_widget_get_visible(r->window);
    // Focus, maximized, minimized and full screen come from the record, which the signal handlers
    // keep up to date.
    i.focused = r->focused;
    i.maximized = r->maximized;
    i.minimized = r->minimized;
    i.fullscreen = r->fullscreen;
    i.decorated = gtk_window_get_decorated(w);
    i.resizable = gtk_window_get_resizable(w);
    i.always_on_top = r->always_on_top;
    return i;
  }

  // Returns a copy in creation order, so a caller may destroy windows while walking through the
  // list.
  std::vector<std::string> window_labels() override { return order_; }

  std::vector<Monitor> monitors() override { return list_monitors(gdk_display_get_default()); }

  void deliver_event(const std::string& label, const std::string& event_json) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Judged by the page the view shows now, so a window that has moved on to a foreign page stops
    // getting events.
    const char* uri = webkit_web_view_get_uri(it->second->view);
    if (!uri || !is_app_url(uri)) return;  // outside pages hear nothing
    // The guard makes the script do nothing on a page whose bridge is not there. The event text is
    // placed in the script as a literal, so it must be complete JSON.
    std::string script = "window.__VANTORA__&&window.__VANTORA__.deliver(" + event_json + ")";
    // -1 means the script ends at its zero byte. With no callback given, the script's result and
    // errors are dropped.
    webkit_web_view_evaluate_javascript(it->second->view, script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void run_loop() override {
    loop_thread_ = std::this_thread::get_id();
    // g_main_loop_quit has no effect on a loop that is not yet running, so an exit asked for
    // during start-up is remembered in quit_ and honoured here.
    if (quit_) return;
    g_main_loop_run(loop_);
  }

  void quit_loop() override {
    quit_ = true;
    g_main_loop_quit(loop_);
  }

  void post(std::function<void()> fn) override {
    // May be called from any thread. Default priority puts the task level with ordinary events; at
    // idle priority a busy window could hold it back.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(fn)}, free_task);
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

  void snapshot(const std::string& label, PictureDone done) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      // An unknown window still gets its callback, with no picture, so the asker is not left
      // waiting.
      if (done) done(std::nullopt);
      return;
    }
    snapshot_view(it->second->view, std::move(done));
  }

  FwResult<void> evaluate_script(const std::string& label, const std::string& script,
                                 const std::string& world) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fw_fail("window not found: " + label);
    // An empty world name runs the script in the page's own world; a named one keeps its variables
    // apart from the page's. Success here means only that the script was handed over.
    webkit_web_view_evaluate_javascript(it->second->view, script.c_str(), -1, world.empty() ? nullptr : world.c_str(),
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  }

 private:
  // Before the first web process starts: the extension that maps the
  // "http://<scheme>.localhost" form, told which schemes are ours.
  void prepare_web_processes() {
    if (web_processes_prepared_) return;
    // Set before the folder is looked for, so a missing folder is warned about once and not for
    // every window.
    web_processes_prepared_ = true;
    std::string dir = web_extension_dir();
    if (dir.empty()) {
      fw_log("app", "the web extension folder was not found; only <scheme>://localhost addresses work",
             "warn");
      return;
    }
    webkit_web_context_set_web_extensions_directory(context_, dir.c_str());
    std::vector<const char*> names;
    // These pointers borrow the strings in schemes_; the variant built below makes copies.
    for (const auto& s : schemes_) names.push_back(s.c_str());
    // The app's pages in either address form get the raw-body channel.
    const std::string app_pages[] = {std::string(APP_ORIGIN) + "/", "http://" + std::string(APP_SCHEME) + ".localhost/"};
    const char* prefixes[] = {app_pages[0].c_str(), app_pages[1].c_str()};
    // Two string lists: the scheme names, then the address prefixes of the app's own pages. The
    // extension reads them in this order.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context_, g_variant_new("(@as@as)", g_variant_new_strv(names.data(), static_cast<gssize>(names.size())),
                                g_variant_new_strv(prefixes, 2)));
  }

  // Looks in the environment variable, then beside the installed program, then in the build
  // folder. The variable's value is taken as it is; the other two must hold the library. An empty
  // result means none was found.
  static std::string web_extension_dir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (const char* env = std::getenv("VANTORA_WEBEXT_DIR"); env && *env) return env;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      // A program at /opt/app/bin/run leads to /opt/app/lib/vantora/webext.
      fs::path installed = exe.parent_path().parent_path() / "lib" / "vantora" / "webext";
      if (fs::exists(installed / "libvantora-webext.so", ec)) return installed.string();
    }
    if (fs::exists(fs::path(VANTORA_WEBEXT_BUILD_DIR) / "libvantora-webext.so", ec)) {
      return VANTORA_WEBEXT_BUILD_DIR;
    }
    return {};
  }

  // Compares the address without reading through it. Null means the window is not registered yet
  // or is already destroyed, and callbacks then do nothing.
  static GtkBackend* owner(GtkWindowRec* r) {
    auto it = owner_.find(r);
    return it == owner_.end() ? nullptr : it->second;
  }

  // Each window holds one view, so both labels are the same. The page address is read from the
  // view at the time of the call and stays empty if the view has none.
  PageSource source_of(GtkWindowRec* r) const {
    PageSource s;
    s.window_label = r->label;
    s.webview_label = r->label;
    if (const char* u = webkit_web_view_get_uri(r->view)) s.page_url = u;
    return s;
  }

  GtkWindowRec* by_view(WebKitWebView* view) const {
    for (const auto& [_, r] : windows_) {
      if (r->view == view) return r.get();
    }
    return nullptr;
  }

  // --- the command channel
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    // Returning TRUE promises WebKit an answer through the reply object, which may come after this
    // callback ends.
    auto* r = static_cast<GtkWindowRec*>(data);
    GtkBackend* self = owner(r);
    if (!self) return FALSE;
    std::string text;
    bool is_text = jsc_value_is_string(value);
    if (is_text) {
      char* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
    }
    // The script context and the reply are held until finish runs, and finish drops both. The sink
    // must therefore run exactly once: without a call the page waits on, and a second call would
    // use references already given up.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    ReplySink sink = [self, js, reply](Reply answer) {
      // The text is packed on the thread that answers; JavaScript objects are touched only in
      // finish, on the loop's thread.
      std::string packed = bridge_reply_text(answer);
      auto finish = [js, reply, packed] {
        JSCValue* v = jsc_value_new_string(js, packed.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      };
      if (self->on_loop_thread()) {
        finish();
      } else {
        self->post(finish);
      }
    };
    if (!is_text) text = "not text";  // refused by the strict reader
    self->host_->bridge_message(self->source_of(r), text, std::move(sink));
    return TRUE;
  }

  // A raw-body command from the page's web process (see the extension's
  // byte_calls.cpp): answered as the same POST on the ipc scheme would be,
  // through the same checks of the invoke key and the page.
  static gboolean on_byte_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    // Handles two messages: a page's offer of a shared memory area, and a raw call whose body may
    // lie in that area. Any other name returns FALSE and is left to WebKit.
    const char* name = webkit_user_message_get_name(message);
    if (name && std::string_view(name) == webext::BYTE_AREA_MESSAGE) {
      auto* r = static_cast<GtkWindowRec*>(data);
      GtkBackend* self = owner(r);
      auto area = self ? map_body_area(message) : nullptr;
      if (area) {
        // Replaces an earlier area, which is unmapped when its last holder lets go. Calls copy out
        // of the area before they return, so none of them still reads the old one.
        r->body_area = area;
        fw_log("ipc", "window " + r->label + " sends large raw bodies through a shared area of " +
                          std::to_string(area->slots) + " × " + std::to_string(area->slot_size >> 20) + " MB", "info");
      }
      // A refused area is answered too, with false, so the web process learns that no slots are
      // available.
      webkit_user_message_send_reply(message, webkit_user_message_new(name, g_variant_new("(b)", area != nullptr)));
      return TRUE;
    }
    if (!name || std::string_view(name) != webext::BYTE_CALL_MESSAGE) return FALSE;
    auto* r = static_cast<GtkWindowRec*>(data);
    GtkBackend* self = owner(r);
    GVariant* v = webkit_user_message_get_parameters(message);
    // The type is checked first because g_variant_get requires a matching format. The fields are
    // the path, the headers as JSON text, the inline body, the slot number and the length stated
    // for that slot.
    if (!self || !v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(ssayut)"))) {
      reply_bytes(message, SchemeResponse::text(400, Json("invalid IPC message: not a raw call").dump(), "application/json"));
      return TRUE;
    }
    const char* path = nullptr;
    const char* header_text = nullptr;
    GVariant* body = nullptr;
    guint32 slot = 0;
    guint64 stated = 0;
    // "&s" lends strings owned by v, while "@ay" gives a new reference. That is why each way out
    // below must unref body and leaves the strings alone.
    g_variant_get(v, "(&s&s@ayut)", &path, &header_text, &body, &slot, &stated);
    gsize size = 0;
    const auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(body, &size, 1));
    if (slot) {
      const SharedBodyArea* area = r->body_area.get();
      // A slot needs a mapped area, a number within it and a stated length that fits one slot. The
      // stated length plays no part for an inline body.
      if (!area || slot > area->slots || stated > area->slot_size) {
        g_variant_unref(body);
        reply_bytes(message, SchemeResponse::text(400, Json("invalid IPC message: no such shared body").dump(), "application/json"));
        return TRUE;
      }
      // Slots count from 1: with slots of 16 MB, slot 2 starts 16 MB into the area.
      bytes = area->base + (slot - 1) * area->slot_size;
      size = stated;
    }
    // Built to look like a POST on the ipc scheme. The slash put before the command name is the
    // one the core takes off again.
    SchemeRequest req;
    req.method = "POST";
    req.scheme = std::string(IPC_SCHEME);
    req.path = std::string("/") + path;
    req.url = req.scheme + "://localhost" + req.path;
    Json headers = Json::parse(std::string_view(header_text), nullptr, false);
    // The header text may be at most 64 KiB (65,536 bytes), and each value must be a string. Names
    // are lower-cased because the core looks them up that way.
    bool well_formed = headers.is_object() && std::string_view(header_text).size() <= 64 * 1024;
    if (well_formed) {
      for (auto& [key, value] : headers.items()) {
        if (!value.is_string()) well_formed = false;
        else req.headers[lower_ascii(key)] = value.get<std::string>();
      }
    }
    // Badly formed headers are reported as 400 even when the body is also too large; 413 is for
    // size alone.
    if (!well_formed || size > MAX_SCHEME_BODY_BYTES) {
      g_variant_unref(body);
      reply_bytes(message, well_formed ? SchemeResponse::text(413, "body too large")
                                       : SchemeResponse::text(400, Json("invalid IPC message: headers are not an object of strings").dump(),
                                                              "application/json"));
      return TRUE;
    }
    // A picture's bytes go into a buffer used before: a fresh one of this
    // size is a new mapping whose pages the kernel clears first.
    if (size >= LARGE_BODY_BYTES) {
      req.body = base::reused_bytes(size);
      std::memcpy(req.body.data(), bytes, size);
    } else {
      req.body.assign(bytes, bytes + size);
    }
    // Not before this point, since an inline body's bytes belong to this variant until they have
    // been copied.
    g_variant_unref(body);
    // The answer may come long after this callback, so the message is held until the responder has
    // replied.
    g_object_ref(message);
    SchemeResponder responder = self->answered_on_loop([message](SchemeResponse resp) {
      reply_bytes(message, std::move(resp));
      g_object_unref(message);
    });
    // No Origin header: the page the view shows is the caller, as for the
    // script messages.
    self->host_->scheme_request(self->source_of(r), std::move(req), std::move(responder));
    return TRUE;
  }

  // A responder whose answer goes back to the web view on the loop's thread,
  // whichever thread the handler answers on.
  SchemeResponder answered_on_loop(std::function<void(SchemeResponse)> finish) {
    return SchemeResponder([this, finish = std::move(finish)](SchemeResponse resp) {
      // The response sits behind a shared pointer because a posted std::function must be copyable,
      // and copying the response itself would copy its whole body.
      auto shared = std::make_shared<SchemeResponse>(std::move(resp));
      if (on_loop_thread()) return finish(std::move(*shared));
      post([finish, shared] { finish(std::move(*shared)); });
    });
  }

  // The area a page offers, mapped for reading: a memory file sealed so it
  // can never shrink under the mapping, of the size it states; else null.
  static std::shared_ptr<SharedBodyArea> map_body_area(WebKitUserMessage* message) {
    GVariant* v = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    // Exactly one descriptor must come with the slot size and the slot count; any other shape is
    // refused before the descriptor is touched.
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(tu)")) || !fds || g_unix_fd_list_get_length(fds) != 1)
      return nullptr;
    guint64 slot_size = 0;
    guint32 slots = 0;
    g_variant_get(v, "(tu)", &slot_size, &slots);
    // Zero sizes are refused, and the upper limits bound the product computed below.
    if (slot_size == 0 || slot_size > webext::BYTE_AREA_MAX_SLOT || slots == 0 || slots > 8) return nullptr;
    // This call returns a duplicate that belongs to us, hence the close further down on every
    // path.
    int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd < 0) return nullptr;
    const size_t total = slot_size * slots;
    struct stat st {};
    // Gives -1 for a file that does not support seals, which the test below treats as a refusal.
    const int seals = fcntl(fd, F_GET_SEALS);
    void* base = MAP_FAILED;
    // The file must already hold the full size and be sealed against shrinking: touching a mapped
    // page beyond the end of a file kills the process with SIGBUS.
    if (seals >= 0 && (seals & F_SEAL_SHRINK) && fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= total)
      base = mmap(nullptr, total, PROT_READ, MAP_SHARED, fd, 0);
    // A mapping outlives its descriptor, so closing here does not disturb the area.
    close(fd);
    if (base == MAP_FAILED) return nullptr;
    auto area = std::make_shared<SharedBodyArea>();
    area->base = static_cast<const uint8_t*>(base);
    area->slot_size = slot_size;
    area->slots = slots;
    return area;
  }

  static void reply_bytes(WebKitUserMessage* message, SchemeResponse resp) {
    // A user message carries bytes, so a body backed by a file is read into memory first.
    Bytes body = resp.file ? response_body_bytes(resp) : std::move(resp.body);
    // Moved to the heap so the variant can use the buffer without a copy; the variant's release
    // function deletes it.
    auto* kept = new Bytes(std::move(body));
    GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, kept->data(), kept->size(), TRUE,
                                              [](gpointer p) { delete static_cast<Bytes*>(p); }, kept);
    // Status, content type and body are all that goes back; the response's other headers are not
    // part of this message.
    GVariant* params = g_variant_new("(us@ay)", static_cast<guint32>(resp.status), resp.mime.c_str(), bytes);
    webkit_user_message_send_reply(message, webkit_user_message_new(webext::BYTE_CALL_MESSAGE, params));
  }

  // --- schemes
  static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    // Turns WebKit's request into a SchemeRequest and passes it to the host. The body is read in
    // full here, on the loop's thread, before the host is called.
    auto* self = static_cast<GtkBackend*>(data);
    SchemeRequest req;
    req.url = webkit_uri_scheme_request_get_uri(request);
    if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
    auto addr = parse_scheme_url(req.url);
    req.scheme = webkit_uri_scheme_request_get_scheme(request);
    if (addr) {
      req.path = addr->path;
      req.query = addr->query;
    } else {
      req.path = "/";
    }
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      // Names are lower-cased for later lookups. If a header is repeated, the last value stays.
      soup_message_headers_foreach(
          h,
          [](const char* name, const char* value, gpointer out) {
            (*static_cast<Headers*>(out))[lower_ascii(name)] = value;
          },
          &req.headers);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      // Sized from the stated length when there is one: a program picture
      // (3.7 MB, thirty a second) is then read in one piece on this thread,
      // not copied again at every doubling.
      size_t stated = 0;
      if (auto l = req.headers.find("content-length"); l != req.headers.end()) {
        stated = static_cast<size_t>(std::strtoull(l->second.c_str(), nullptr, 10));
      }
      // The stated length only sizes the buffer; what is actually read decides the body. Whatever
      // the header says, the first size lies between 64 KiB and one byte over the limit, enough
      // room to notice a body that is too large.
      Bytes buf(std::clamp<size_t>(stated + 1, 64 * 1024, MAX_SCHEME_BODY_BYTES + 1));
      size_t total = 0;
      while (true) {
        // Keeps at least 16 KiB free for each read, doubling the buffer when less is left.
        if (buf.size() - total < 16 * 1024) buf.resize(buf.size() * 2);
        gssize n = g_input_stream_read(body, buf.data() + total, buf.size() - total, nullptr, nullptr);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
        if (total > MAX_SCHEME_BODY_BYTES) break;
      }
      g_object_unref(body);
      if (total > MAX_SCHEME_BODY_BYTES) {
        finish_request(request, SchemeResponse::text(413, "body too large"));
        return;
      }
      // Cuts off the unused rest of the buffer, so the body's size is the number of bytes read.
      buf.resize(total);
      req.body = std::move(buf);
    }
    PageSource src;
    // A view with no record leaves the source blank, with neither labels nor a page address.
    if (GtkWindowRec* r = self->by_view(webkit_uri_scheme_request_get_web_view(request))) {
      src = self->source_of(r);
    }
    // The view's address names its main page, while this header names the frame or worker that
    // asked. The core compares both.
    if (auto o = req.headers.find("origin"); o != req.headers.end()) src.origin_header = o->second;
    // Held until the answer has been given, which may be after this callback returns.
    g_object_ref(request);
    SchemeResponder responder = self->answered_on_loop([request](SchemeResponse resp) {
      finish_request(request, std::move(resp));
      g_object_unref(request);
    });
    self->host_->scheme_request(src, std::move(req), std::move(responder));
  }

  // Hands the answer to WebKit as a stream with a known length: from the open file for a file
  // body, from memory otherwise.
  static void finish_request(WebKitURISchemeRequest* request, SchemeResponse resp) {
    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (resp.file && resp.file->file) {
      // Read before the next line moves the span into the stream.
      length = static_cast<gint64>(resp.file->length);
      stream = file_span_stream_new(std::move(*resp.file));
    } else {
      // g_bytes_new copies the data. That is needed because resp ends with this function, while
      // WebKit reads the stream later.
      GBytes* bytes = g_bytes_new(resp.body.data(), resp.body.size());
      length = static_cast<gint64>(resp.body.size());
      stream = g_memory_input_stream_new_from_bytes(bytes);
      g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(resp.status), nullptr);
    webkit_uri_scheme_response_set_content_type(r, resp.mime.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : resp.headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    // Replaces any content type set among the headers, so exactly one goes out and it agrees with
    // the one set on the response.
    soup_message_headers_replace(h, "Content-Type", resp.mime.c_str());
    // The response takes ownership of the header set, so it is not freed here.
    webkit_uri_scheme_response_set_http_headers(r, h);
    webkit_uri_scheme_request_finish_with_response(request, r);
    // Gives up only our own references; WebKit holds what it still needs to read the body.
    g_object_unref(r);
    g_object_unref(stream);
  }

  // --- device permissions: camera and microphone for the app's own pages
  // only; screen sharing and every other request keep WebKit's default.
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* r = static_cast<GtkWindowRec*>(data);
    // Returning FALSE at any step leaves the request to WebKit's default handling. TRUE is
    // returned only after the request has been allowed.
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return FALSE;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (!audio && !video) return FALSE;
    const char* page = webkit_web_view_get_uri(view);
    if (!page || r->own_media_url.empty()) return FALSE;
    // A request for camera and microphone together passes only if both are allowed for this page;
    // there is no half grant.
    if ((audio && !allow_own_page_permission(PermissionKind::Microphone, page, r->own_media_url)) ||
        (video && !allow_own_page_permission(PermissionKind::Camera, page, r->own_media_url)))
      return FALSE;
    webkit_permission_request_allow(request);
    return TRUE;
  }

  // --- navigation: an outside page may not turn its window into one of ours
  static gboolean on_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data) {
    // TRUE means the decision was made here, FALSE leaves it to WebKit. A navigation is put to the
    // window's own allow_navigation first, then to the rule that a foreign page may not open an
    // app page.
    auto* r = static_cast<GtkWindowRec*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      if (r->new_window_requested) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* wanted = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The engine never opens the window itself. The wanted address goes to the callback if
        // there is one, and the request is dropped either way.
        if (wanted) r->new_window_requested(wanted);
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* target = webkit_uri_request_get_uri(req);
    // An outside window never gets this pass, so even a load the program started there is put to
    // allow_navigation.
    bool by_core = r->core_navigation && !r->outside;
    // Cleared whatever the outcome, so one load by the program does not also excuse the page's
    // next navigation.
    r->core_navigation = false;
    if (target && !by_core && r->allow_navigation && !r->allow_navigation(target)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!target || !is_app_url(target) || by_core) return FALSE;
    const char* current = webkit_web_view_get_uri(view);
    // Only a real foreign page is stopped: an empty view or about:blank may still go to an app
    // page, as a new window does at first.
    if (current && *current && !is_app_url(current) && std::string_view(current) != "about:blank") {
      fw_log("ipc", std::string("blocked a page of another origin from opening ") + target +
                        " in window " + r->label, "warn");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  // --- window events
  static void emit(GtkWindowRec* r, WindowEvent e) {
    GtkBackend* self = owner(r);
    if (!self) return;
    // The label is filled in here, so callers set only the kind and its own fields.
    e.label = r->label;
    self->host_->window_event(e);
  }

  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* r = static_cast<GtkWindowRec*>(data);
    const char* name = webkit_user_message_get_name(message);
    GVariant* p = webkit_user_message_get_parameters(message);
    // The type is checked before the number is read; a message of another name or shape is left
    // unhandled.
    if (!name || std::string_view(name) != WEB_PROCESS_MESSAGE || !p || !g_variant_is_of_type(p, G_VARIANT_TYPE_INT64))
      return FALSE;
    const int64_t pid = g_variant_get_int64(p);
    if (r->web_process) base::catch_panic([&] { r->web_process(pid); });
    return TRUE;
  }

  // Reports the start and the end of a load and passes over the stages between. The start matters
  // to the core, which then forgets the old page's event listeners.
  static void on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
    auto* r = static_cast<GtkWindowRec*>(data);
    WindowEvent e;
    if (ev == WEBKIT_LOAD_STARTED) {
      e.kind = WindowEventKind::PageLoadStarted;
    } else if (ev == WEBKIT_LOAD_FINISHED) {
      e.kind = WindowEventKind::PageLoadFinished;
    } else {
      return;
    }
    if (const char* u = webkit_web_view_get_uri(view)) e.url = u;
    emit(r, e);
  }

  // A load the engine gave up (its own error page still shows); one the
  // program or the page replaced by another is no failure.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return FALSE;
    WindowEvent e;
    e.kind = WindowEventKind::PageLoadFailed;
    if (failing_uri) e.url = failing_uri;
    emit(static_cast<GtkWindowRec*>(data), e);
    // FALSE lets WebKit go on to show its own error page.
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* r = static_cast<GtkWindowRec*>(data);
    GtkBackend* self = owner(r);
    if (!self) return FALSE;
    // GTK's meaning is the reverse of the host's: TRUE stops the close, so a host that agrees must
    // give FALSE.
    return self->host_->close_requested(r->label) ? FALSE : TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* r = static_cast<GtkWindowRec*>(data);
    GtkBackend* self = owner(r);
    if (!self) return;
    // Done first, so signals raised during the rest of the teardown find no owner and are not
    // reported for a window that is going.
    owner_.erase(r);
    std::string label = r->label;
    g_object_unref(r->ucm);
    self->order_.erase(std::remove(self->order_.begin(), self->order_.end(), label), self->order_.end());
    // Keeps the record alive to the end of this function, after its entry has left the map,
    // because r still points to it.
    auto keep = std::move(self->windows_[label]);
    self->windows_.erase(label);
    WindowEvent e;
    e.kind = WindowEventKind::Destroyed;
    e.label = label;
    // Sent after the label has left order_ and windows_: the core asks for the remaining labels
    // here and starts the exit when there are none.
    self->host_->window_event(e);
  }

  // GTK reports position and size in one event, so both a move and a resize are sent on even if
  // just one of them changed.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
    auto* r = static_cast<GtkWindowRec*>(data);
    WindowEvent moved;
    moved.kind = WindowEventKind::Moved;
    moved.x = ev->x;
    moved.y = ev->y;
    emit(r, moved);
    WindowEvent resized;
    resized.kind = WindowEventKind::Resized;
    resized.width = ev->width;
    resized.height = ev->height;
    emit(r, resized);
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* r = static_cast<GtkWindowRec*>(data);
    // State events also come for other changes, such as maximizing, so the old value is compared
    // and FullscreenChanged goes out only on a real change.
    const bool was_fullscreen = r->fullscreen;
    r->maximized = ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    r->minimized = ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    r->fullscreen = ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    if (r->fullscreen != was_fullscreen) {
      WindowEvent e;
      e.kind = WindowEventKind::FullscreenChanged;
      e.fullscreen = r->fullscreen;
      emit(r, e);
    }
    return FALSE;
  }

  static void focus_changed(GtkWindowRec* r, bool focused) {
    // Updated before the event is sent, so a listener that asks for window_info already sees the
    // new state.
    r->focused = focused;
    WindowEvent e;
    e.kind = WindowEventKind::Focused;
    e.focused = focused;
    emit(r, e);
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    focus_changed(static_cast<GtkWindowRec*>(data), true);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    focus_changed(static_cast<GtkWindowRec*>(data), false);
    return FALSE;
  }

  GtkOptions options_;
  // Set by the constructor and again by run_loop. Other threads read it through on_loop_thread, so
  // it should not change once they are at work.
  std::thread::id loop_thread_;
  BackendHost* host_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool quit_ = false;
  bool web_processes_prepared_ = false;
  std::vector<std::string> schemes_;
  // Owns the records. Sorted by label, it cannot tell creation order, which is why order_ stands
  // beside it; a window must enter and leave both together.
  std::map<std::string, std::unique_ptr<GtkWindowRec>> windows_;
  std::vector<std::string> order_;
  // Static because GTK callbacks receive only the record's address. An entry is added once its
  // window is set up and removed first in on_destroy.
  static inline std::map<GtkWindowRec*, GtkBackend*> owner_;
};

}  // namespace

// Prepares the process, then builds the backend. GTK must be up before the constructor runs, and
// the settings here must be made before the first window.
FwResult<std::unique_ptr<Backend>> make_gtk_backend(GtkOptions options) {
  // GTK 4 and Wayland cannot place windows where the operator left them.
  setenv("GDK_BACKEND", "x11", 1);
  // Has to come before gtk_init_check, which opens the display. The call limits GDK to X11 from
  // inside the program, beside the environment variable set above.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fw_fail("cannot open the X11 display");
  // WebKitGTK draws a page's open drop-down list with the GTK theme: the
  // dark variant matches the pages.
  if (options.dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // Without a compositing manager, WebKit's DMA-buffer renderer leaves parts
  // of a window unpainted (grey until a resize) and brings a window that
  // lacks the keyboard up to date late: a projector showing the verse before
  // last. The shared-memory renderer draws every change at once. Read when
  // the first web view is made, so set here; a value given by the user wins.
  if (!gdk_screen_is_composited(gdk_screen_get_default())) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // Calls new directly, then hands ownership to the caller through the base-class pointer.
  return std::unique_ptr<Backend>(new GtkBackend(options));
}

}  // namespace vantora::framework::gtk
