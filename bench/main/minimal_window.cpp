// The start-up peer: the smallest WebKitGTK 4.1 window that does what the
// program's operator window must do before an operator can use it — map a
// window with a web view, load a page, paint it, answer a key, and hear from
// that page in native code. It prints "minimal window: page painted" and
// "minimal window: page answered a key" as the page's messages arrive and
// runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

// It says when its first picture has been painted (the frame after the
// first frame), and answers the first key pressed.
constexpr const char* PAGE =
    "<!doctype html><html><body><p>Ready</p><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.ready.postMessage('painted')));"
    "document.addEventListener('keydown', () => window.webkit.messageHandlers.ready.postMessage('key'), {once: true});"
    "</script></body></html>";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::puts(g_strcmp0(text, "key") == 0 ? "minimal window: page answered a key" : "minimal window: page painted");
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::ready", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "ready");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The size the program gives its operator window on a 1280 x 800 screen.
  gtk_window_set_default_size(GTK_WINDOW(window), 1152, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
