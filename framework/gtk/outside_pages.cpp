/*
 * Sets up the web contexts and web views that show outside pages, and takes pictures of those
 * views. A context is found or made by its data folder and wires every download either to a save
 * dialog or to a refusal. The view setup then hangs the page's options on signals of the view and
 * its window, and the handlers above it answer them. Pictures take a separate asynchronous path:
 * the request carries its callback on the heap, and the completion handler scales, copies and
 * hands over the pixels, or an empty result.
 */
#include "framework/gtk/outside_pages.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "app/base/byte_pool.h"
#include "app/base/panic.h"

namespace vantora::framework::gtk {

namespace {

// At 4 bytes a pixel this allows 16,777,216 pixels: 4096 x 4096 just fits, and 3840 x 2160 takes
// about half. A larger snapshot gives no picture.
constexpr size_t MAX_PICTURE_BYTES = 64u << 20;

// A file a page hands over (an export) is saved where the operator
// chooses, never silently into a folder of WebKit's choosing.
gboolean on_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  base::catch_panic([&] {
    WebKitWebView* view = webkit_download_get_web_view(download);
    // The topmost ancestor is not a window while the view stands outside one, so it is tested
    // before the cast; the dialog then opens without a parent.
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Save", top && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
        "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (suggested && *suggested) gtk_file_chooser_set_current_name(chooser, suggested);
    const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    gtk_file_chooser_set_current_folder(chooser, docs ? docs : g_get_home_dir());
    gchar* uri = nullptr;
    // The dialog runs a main loop of its own until it is answered, so other handlers can run
    // meanwhile. The URI stays null unless the operator accepts.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) uri = gtk_file_chooser_get_uri(chooser);
    g_object_unref(dialog);
    if (uri) {
      // The dialog has already asked about replacing an existing file; without this WebKit would
      // fail the download on one.
      webkit_download_set_allow_overwrite(download, TRUE);
      webkit_download_set_destination(download, uri);
      g_free(uri);
    } else {
      webkit_download_cancel(download);
    }
  });
  return TRUE;
}

void on_download_choose(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_destination), nullptr);
}

// Cancelled before a destination is decided: no byte is written.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_refuse(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Connected before the cancel, so a destination question that still arrives is refused too.
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  webkit_download_cancel(download);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // Leaving is confirmed for the page, so its beforeunload handler cannot hold up a navigation.
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  }
  return TRUE;  // handled: nothing is shown
}

// The kind of request is not looked at: camera, location, notifications and the rest get the same
// refusal.
gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// WebKit stops a page's timers and animation frames while its window
// reports itself fully covered, which a window off every screen does.
gboolean keep_visible(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

std::string key_name(guint keyval) {
  const char* n = gdk_keyval_name(keyval);
  return n ? n : "";
}

gboolean on_key(GtkWidget*, GdkEventKey* ev, gpointer data) {
  auto* hook = static_cast<std::function<bool(const KeyPress&)>*>(data);
  KeyPress k;
  k.typed = key_name(ev->keyval);
  guint plain = ev->keyval;
  // Translates the same physical key again with Num Lock as the only modifier. On a US layout
  // Shift+1 gives typed "exclam" and key "1"; a keypad key keeps its digit name whatever Num
  // Lock's real state.
  gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()), ev->hardware_keycode,
                                      GDK_MOD2_MASK, ev->group, &plain, nullptr, nullptr, nullptr);
  k.key = key_name(plain);
  k.ctrl = ev->state & GDK_CONTROL_MASK;
  k.alt = ev->state & GDK_MOD1_MASK;
  k.shift = ev->state & GDK_SHIFT_MASK;
  // Stays false unless the hook returns true, and the key then goes on to the page.
  bool taken = false;
  base::catch_panic([&] { taken = (*hook)(k); });
  return taken ? TRUE : FALSE;
}

// Runs when the signal connection goes away, at the latest with the window, and frees the copy of
// the hook made in configure_outside_view.
void free_hook(gpointer data, GClosure*) { delete static_cast<std::function<bool(const KeyPress&)>*>(data); }

// On a scaled desktop the snapshot has the device's pixels (twice the
// page's size at scale 2); a source gives the size it was asked for, so the
// picture is drawn down to the view's own size. Takes `surface`.
cairo_surface_t* at_logical_size(cairo_surface_t* surface, GtkWidget* view) {
  const int w = gtk_widget_get_allocated_width(view);
  const int h = gtk_widget_get_allocated_height(view);
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || w <= 0 || h <= 0) return surface;
  const int pw = cairo_image_surface_get_width(surface);
  const int ph = cairo_image_surface_get_height(surface);
  if ((pw == w && ph == h) || pw <= 0 || ph <= 0) return surface;
  // The scale factors below count in pixels, so the surface's own device scale must go first. A
  // 1600 x 1200 snapshot of an 800 x 600 view is drawn at 0.5; with a device scale of 2 left on,
  // it would fill only 400 x 300.
  cairo_surface_set_device_scale(surface, 1.0, 1.0);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(out);
  cairo_scale(cr, static_cast<double>(w) / pw, static_cast<double>(h) / ph);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

// Takes back ownership of the callback that snapshot_view put on the heap. A failed, oversized or
// differently formatted snapshot still reaches the callback, with no picture.
void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PictureDone> done(static_cast<PictureDone*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) g_error_free(error);
  if (surface) surface = at_logical_size(surface, GTK_WIDGET(source));
  std::optional<PagePicture> picture;
  if (surface && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
    // Cairo requires pending drawing to be finished before the pixels are read directly.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data_ptr = cairo_image_surface_get_data(surface);
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (data_ptr && w > 0 && h > 0 && bytes <= MAX_PICTURE_BYTES) {
      PagePicture p;
      p.width = static_cast<uint32_t>(w);
      p.height = static_cast<uint32_t>(h);
      // A buffer used before: a fresh one of a picture's size is a new
      // mapping whose pages are cleared first, at every picture.
      p.bgra = base::reused_bytes(bytes);
      // ARGB32 is a native-endian word: B,G,R,A in memory here.
      for (int y = 0; y < h; ++y) {
        // Copied row by row because a source row may be padded up to the stride, while the result
        // is packed: at width 800, row 2 starts at byte 6400. Cairo's colours are premultiplied by
        // alpha and stay so.
        std::memcpy(p.bgra.data() + static_cast<size_t>(y) * w * 4, data_ptr + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(w) * 4);
      }
      picture = std::move(p);
    }
  }
  if (surface) cairo_surface_destroy(surface);
  base::catch_panic([&] { (*done)(std::move(picture)); });
}

}  // namespace

WebKitWebContext* outside_context(const std::string& data_dir, bool refuse_downloads, const std::string& extension_dir) {
  static std::map<std::string, WebKitWebContext*> contexts;
  auto it = contexts.find(data_dir);
  // The folder alone is the key: for a known folder, the download choice and extension folder of
  // the first call stay in force.
  if (it != contexts.end()) return it->second;
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const std::string cache = (std::filesystem::path(data_dir) / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the manager.
  g_object_unref(data);
  if (!extension_dir.empty()) {
    // No scheme of ours is mapped for an outside page.
    webkit_web_context_set_web_extensions_directory(context, extension_dir.c_str());
    // Both extension settings must be in place before the context starts a web process, which
    // loads its extensions at launch.
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_strv(nullptr, 0));
  }
  g_signal_connect(context, "download-started",
                   refuse_downloads ? G_CALLBACK(on_download_refuse) : G_CALLBACK(on_download_choose), nullptr);
  contexts[data_dir] = context;
  return context;
}

void choose_download_destination(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_choose), nullptr);
}

void set_outside_frame(GtkWidget* window, bool framed) {
  // The window manager reads the kind of a window when it takes it on.
  const bool shown = gtk_widget_get_visible(window);
  // Hiding and showing again makes the window manager take the window on anew with the changed
  // hint. A window that was hidden stays hidden.
  if (shown) gtk_widget_hide(window);
  gtk_window_set_type_hint(GTK_WINDOW(window), framed ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_DOCK);
  gtk_window_set_decorated(GTK_WINDOW(window), framed);
  if (shown) gtk_widget_show_all(window);
}

void configure_outside_view(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* ucm,
                            const OutsidePage& page, bool framed) {
  if (page.may_leave_screens && !framed) gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
  g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
  if (page.silent_script_dialogs) g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  if (page.mute) webkit_web_view_set_is_muted(view, TRUE);
  for (const std::string& source : page.document_start_scripts) {
    // Runs in subframes as well, and the two null lists leave no address out.
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }
  if (page.key_hook) {
    // The hook is copied to the heap because `page` may be gone when a key arrives. It sits on the
    // window, so it sees a key before the focused web view does and can keep it from the page.
    g_signal_connect_data(window, "key-press-event", G_CALLBACK(on_key),
                          new std::function<bool(const KeyPress&)>(page.key_hook), free_hook, GConnectFlags(0));
  }
  // Connected before WebKit's own handler, which the view adds once it is
  // inside the window.
  if (page.keep_rendering) g_signal_connect(window, "visibility-notify-event", G_CALLBACK(keep_visible), nullptr);
}

// Returns at once; on_snapshot later frees the heap copy of `done` made here.
void snapshot_view(WebKitWebView* view, PictureDone done) {
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, new PictureDone(std::move(done)));
}

}  // namespace vantora::framework::gtk
