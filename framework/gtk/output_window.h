#pragma once
// Window-system steps of the output windows (stage display, program output)
// that GTK does not give in one call, and the monitor list they are placed
// by. GTK types only; used by the backend.
#include <gtk/gtk.h>

#include <vector>

#include "framework/app.h"

namespace vantora::framework::gtk {

// The monitors as the window manager and screen capture see them: RandR
// 1.5 monitors, so one graphics output split into two monitors
// (`xrandr --setmonitor`) is two here, as it is to the window manager's
// full screen and to capture. GDK lists only monitors that own an output of
// their own; its list stands in when the server has no RandR 1.5. Physical
// pixels; named by the monitor's own name, which is the output's name
// unless someone named it.
std::vector<Monitor> list_monitors(GdkDisplay* display);

// Full screen on the monitor that holds the physical point (x, y); an
// ordinary full screen when no monitor holds it.
void fullscreen_on_monitor_at(GtkWindow* window, int x, int y);

// The window's own background, seen before its page paints and around it.
void paint_window_background(GtkWidget* window, const GdkRGBA& colour);

}  // namespace vantora::framework::gtk
