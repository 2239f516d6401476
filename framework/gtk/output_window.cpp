#include "framework/gtk/output_window.h"

#include <string>

namespace vantora::framework::gtk {

void fullscreen_on_monitor_at(GtkWindow* window, int x, int y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int scale = gdk_monitor_get_scale_factor(m);
    // The monitors are listed in physical pixels; GDK's geometry is logical.
    if (x >= g.x * scale && x < (g.x + g.width) * scale && y >= g.y * scale && y < (g.y + g.height) * scale) {
      gtk_window_fullscreen_on_monitor(window, gtk_window_get_screen(window), i);
      return;
    }
  }
  gtk_window_fullscreen(window);
}

void paint_window_background(GtkWidget* window, const GdkRGBA& colour) {
  GtkCssProvider* css = gtk_css_provider_new();
  gchar* text = gdk_rgba_to_string(&colour);
  const std::string rule = std::string("window { background-color: ") + text + "; }";
  g_free(text);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace vantora::framework::gtk
