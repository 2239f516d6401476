#include "framework/gtk/output_window.h"

#include <algorithm>
#include <optional>
#include <string>

// Last: Xlib's macros (None, Status, ...) would reach what follows.
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace vantora::framework::gtk {

namespace {

// GDK's own list: a monitor per output.
std::vector<Monitor> gdk_monitors(GdkDisplay* d) {
  std::vector<Monitor> out;
  const int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int scale = gdk_monitor_get_scale_factor(m);
    Monitor mon;
    if (const char* model = gdk_monitor_get_model(m)) mon.name = model;  // a monitor that tells no name has none
    mon.x = g.x * scale;
    mon.y = g.y * scale;
    mon.width = g.width * scale;
    mon.height = g.height * scale;
    mon.scale_factor = scale;
    mon.primary = gdk_monitor_is_primary(m);
    GdkRectangle wa;
    gdk_monitor_get_workarea(m, &wa);
    mon.work_x = wa.x * scale;
    mon.work_y = wa.y * scale;
    mon.work_width = wa.width * scale;
    mon.work_height = wa.height * scale;
    out.push_back(mon);
  }
  return out;
}

bool holds(const Monitor& m, int x, int y) { return x >= m.x && y >= m.y && x < m.x + m.width && y < m.y + m.height; }

// The RandR 1.5 monitors; nothing when the server has no RandR 1.5.
std::optional<std::vector<Monitor>> randr_monitors(GdkDisplay* d) {
  if (!GDK_IS_X11_DISPLAY(d)) return std::nullopt;
  Display* dpy = GDK_DISPLAY_XDISPLAY(d);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &event_base, &error_base) || !XRRQueryVersion(dpy, &major, &minor) || major < 1 ||
      (major == 1 && minor < 5))
    return std::nullopt;
  int n = 0;
  XRRMonitorInfo* listed = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
  if (!listed || n <= 0) {
    if (listed) XRRFreeMonitors(listed);
    return std::nullopt;
  }
  // The scale is one for the whole screen on X11; the work area is the
  // window manager's, cut to each monitor.
  const auto from_gdk = gdk_monitors(d);
  std::vector<Monitor> out;
  for (int i = 0; i < n; ++i) {
    const XRRMonitorInfo& r = listed[i];
    Monitor mon;
    if (r.name != None) {
      if (char* name = XGetAtomName(dpy, r.name)) {
        mon.name = name;
        XFree(name);
      }
    }
    mon.x = r.x;
    mon.y = r.y;
    mon.width = r.width;
    mon.height = r.height;
    mon.primary = r.primary != 0;
    mon.scale_factor = from_gdk.empty() ? 1.0 : from_gdk.front().scale_factor;
    auto under = std::find_if(from_gdk.begin(), from_gdk.end(),
                              [&](const Monitor& g) { return holds(g, r.x + r.width / 2, r.y + r.height / 2); });
    if (under != from_gdk.end() && under->work_width > 0) {
      const int x0 = std::max(mon.x, under->work_x), y0 = std::max(mon.y, under->work_y);
      const int x1 = std::min(mon.x + mon.width, under->work_x + under->work_width);
      const int y1 = std::min(mon.y + mon.height, under->work_y + under->work_height);
      if (x1 > x0 && y1 > y0) {
        mon.work_x = x0;
        mon.work_y = y0;
        mon.work_width = x1 - x0;
        mon.work_height = y1 - y0;
      }
    }
    if (mon.work_width == 0) {
      mon.work_x = mon.x;
      mon.work_y = mon.y;
      mon.work_width = mon.width;
      mon.work_height = mon.height;
    }
    out.push_back(std::move(mon));
  }
  XRRFreeMonitors(listed);
  return out;
}

}  // namespace

std::vector<Monitor> list_monitors(GdkDisplay* display) {
  if (!display) return {};
  if (auto randr = randr_monitors(display)) return std::move(*randr);
  return gdk_monitors(display);
}

void fullscreen_on_monitor_at(GtkWindow* window, int x, int y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const auto monitors = list_monitors(display);
  auto target = std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) { return holds(m, x, y); });
  if (target == monitors.end()) {
    gtk_window_fullscreen(window);
    return;
  }
  // A monitor GDK knows by the same bounds is asked for by its index.
  const auto known = gdk_monitors(display);
  for (size_t i = 0; i < known.size(); ++i) {
    const Monitor& g = known[i];
    if (g.x == target->x && g.y == target->y && g.width == target->width && g.height == target->height) {
      gtk_window_fullscreen_on_monitor(window, gtk_window_get_screen(window), static_cast<int>(i));
      return;
    }
  }
  // A part of a split output GDK does not list: the window manager puts a
  // full screen on the monitor the window stands on, so it goes there first.
  const double scale = target->scale_factor > 0 ? target->scale_factor : 1.0;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  if (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(window);
  gtk_window_move(window, static_cast<int>(target->x / scale), static_cast<int>(target->y / scale));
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
