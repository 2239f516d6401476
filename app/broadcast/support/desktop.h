#pragma once
// Bodies of the broadcast screens' desktop commands: a folder's images for
// the pickers, showing a path in the file manager, the camera permission.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/error.h"
#include "platform/uri_launcher.h"

namespace vantora::broadcast_support {

// The image files of one folder (no recursion), sorted by name with runs of
// digits compared by value; each path is handed to `allow` in that order.
Result<std::vector<std::string>> list_folder_images(const std::string& folder,
                                                    const std::function<void(const std::string&)>& allow = {});

// Shows a file among its folder's entries. Answers false when no file manager
// offers that on the session bus, the system's text when the call failed.
using ShowItem = std::function<std::expected<bool, std::string>(const std::string& file_uri)>;

struct RevealPorts {
  std::shared_ptr<platform::UriLauncher> launcher;
  ShowItem show_item;
};

// org.freedesktop.FileManager1.ShowItems on the session bus.
ShowItem file_manager_show_item();
RevealPorts desktop_reveal_ports();

// A folder opens in the file manager; anything else shows its folder. A file
// is never opened with its program: a script or a program would run.
Result<void> reveal_path(const std::string& path, const RevealPorts& ports);

// No system asks for camera permission here.
std::string camera_access_status();
// This system has no camera privacy page to open.
Result<void> open_camera_settings();

}  // namespace vantora::broadcast_support
