#pragma once
// Window-system steps of the output windows (stage display, program output)
// that GTK does not give in one call. GTK types only; used by the backend.
#include <gtk/gtk.h>

namespace vantora::framework::gtk {

// Full screen on the monitor that holds the physical point (x, y); an
// ordinary full screen when no monitor holds it.
void fullscreen_on_monitor_at(GtkWindow* window, int x, int y);

// The window's own background, seen before its page paints and around it.
void paint_window_background(GtkWidget* window, const GdkRGBA& colour);

}  // namespace vantora::framework::gtk
