#pragma once
// The GTK side of outside pages (framework/outside_page.h): their web
// contexts, the hooks on their web views, and page pictures.
#include <string>

#include "framework/outside_page.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vantora::framework::gtk {

// One context per data folder, made on first use and kept for the run:
// none of the program's schemes, no web extension.
// `extension_dir`: the program's web extension, which tells each view its
// web process (empty: none loaded).
WebKitWebContext* outside_context(const std::string& data_dir, bool refuse_downloads, const std::string& extension_dir);

// Before the view goes into its window: script dialogs, permissions, sound,
// document-start scripts, the key hook and the rendering of a covered window.
void configure_outside_view(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* ucm,
                            const OutsidePage& page, bool framed);

// Frame on or off for a window that may leave the screens.
void set_outside_frame(GtkWidget* window, bool framed);

// The visible part of the page as packed BGRA; `done` runs on the loop thread.
void snapshot_view(WebKitWebView* view, PictureDone done);

// The download handler of the program's own context: the operator chooses
// where a file goes.
void choose_download_destination(WebKitWebContext* context);

}  // namespace vantora::framework::gtk
