#pragma once
// The windows of presentations, notes and help on the running application:
// their definitions, and the editor's, designer's and help window's window
// operations over the application handle.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/presentations/designer.h"
#include "app/presentations/editor.h"
#include "app/shell/error.h"
#include "framework/context.h"

namespace vantora::framework {
class AppHandle;
}

namespace vantora::presentations {

// Every window of these pages is opaque in the program's dark tone.
inline constexpr const char* WINDOW_BACKGROUND = "rgba(10,10,10,1)";

// The extra web-view switches every app window gets (set by the assembly).
void set_window_browser_args(std::function<std::vector<std::string>()> args);

// A window of one of these pages: the app's page, the dark background, the
// switches, the sizes given.
framework::WindowConfig page_window(std::string label, std::string title, std::string url, double width,
                                    double height, double min_width, double min_height);

// Unminimize, show, focus, each failure ignored.
void bring_to_front(framework::AppHandle& app, const std::string& label, bool unminimize = true);
bool window_exists(framework::AppHandle& app, const std::string& label);

std::unique_ptr<EditorWindows> app_editor_windows(framework::AppHandle& app);
std::shared_ptr<DesignerWindows> app_designer_windows(framework::AppHandle& app);

// The help window at a page (default "getting-started"), or the open one
// brought to it; "not a documentation page" for anything else.
Result<void> docs_open(framework::AppHandle& app, const std::optional<std::string>& path);

// The private search window: the operator looks verses up there without
// anything reaching the display. An open one is brought to the front.
inline constexpr const char* PRIVATE_SEARCH_LABEL = "scripture-search";
inline constexpr const char* PRIVATE_SEARCH_TITLE = "Vantora \u2014 Private Search";
Result<void> private_search_open(framework::AppHandle& app);
// Hands an address to the system's default handler on a task of its own.
void open_external_link(const std::string& url);
// Where open_external_link sends addresses (tests record them).
void set_external_link_opener(std::function<void(const std::string&)> opener);

}  // namespace vantora::presentations
