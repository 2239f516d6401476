#pragma once
// The framework on GTK 3 and WebKitGTK 4.1 under X11. Every GTK and WebKit
// type stays inside the .cpp.
#include <memory>

#include "framework/app.h"

namespace vantora::framework::gtk {

struct GtkOptions {
  // Console messages of the pages go to standard output (for tests).
  bool console_to_stdout = false;
  // Windows, dialogs and the pages' drop-down lists in the dark look.
  bool dark = true;
  // WebKit's stand-in camera and microphone in place of the real devices (for tests).
  bool mock_capture_devices = false;
};

// Initialises GTK on X11 (GDK_BACKEND=x11); fails when no display can be opened.
FwResult<std::unique_ptr<Backend>> make_gtk_backend(GtkOptions options = {});

}  // namespace vantora::framework::gtk
