#pragma once
// The program's entry before anything of the application exists: the
// process environment and the three one-shot switches.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/vcam/setup.h"

namespace vantora::app_main {

inline constexpr const char* SET_UP_CAMERA_SWITCH = "--set-up-virtual-camera";
inline constexpr const char* REMOVE_CAMERA_SWITCH = "--remove-virtual-camera";
inline constexpr const char* CAMERA_LOG_NAME = "Vantora-virtual-camera.log";

// Go on with the normal start, or end the process with `code`.
struct SwitchVerdict {
  std::optional<int> exit_code;
  bool go_on() const { return !exit_code; }
};

// Leaves a set VK_LOADER_LAYERS_DISABLE alone; otherwise sets "~implicit~"
// in the process environment, so children inherit it. False when the
// environment cannot be changed.
bool disable_implicit_vulkan_layers();

// The process arguments as text; invalid UTF-8 parts become U+FFFD.
std::vector<std::string> arguments_as_text(int argc, char** argv);

// The graphics-card probe: with "--vantora-card-test" among `args` the
// on-device engine's card-test mode answers and ends the process itself;
// otherwise the normal start goes on.
SwitchVerdict check_card_test_switch(const std::vector<std::string>& args);

// Set-up or removal of the virtual camera: the error text for the log (none
// on success) and the report for the user.
using CameraMode = std::function<vcam::CameraModeOutcome(bool remove)>;
// The camera's system layer over the registry stand-in in the user's config
// folder; left as it is without a home folder.
void install_virtual_camera_platform();
// "<unix seconds> <verb>: done" or "<unix seconds> <verb>: <error>", with a line feed.
std::string camera_log_line(int64_t unix_seconds, bool remove, const std::optional<std::string>& error);
// Appends one line; a failure to open or write is ignored.
void append_camera_log(const std::filesystem::path& folder, const std::string& line);
// The report goes to `report`; the exit code is 0 on success, 1 on failure.
SwitchVerdict check_virtual_camera_switch(const std::vector<std::string>& args,
                                          const CameraMode& mode,
                                          const std::filesystem::path& log_folder,
                                          int64_t unix_seconds, std::ostream& report);

// The current Unix time in whole seconds; 0 before 1970.
int64_t unix_seconds_now();

}  // namespace vantora::app_main
