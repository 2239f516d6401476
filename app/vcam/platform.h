#pragma once
// What the virtual camera needs of the system: the build it runs on, the
// registry (the file-backed stand-in), the program's own file, the capture
// devices, the system's virtual-camera service, the frame area's name and the
// boot-time tick. `linux_vcam_platform` is the real one; platform_fake.h
// serves the tests.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera_outlet.h"
#include "platform/registry_store.h"

namespace vantora::vcam {

enum class Hive { LocalMachine, CurrentUser };

// The ways the camera reaches other programs on Linux.
enum class OutletKind { PipeWire, Loopback };
struct OutletCheck {
  OutletKind kind = OutletKind::PipeWire;
  // "PipeWire camera", the device's path, or "v4l2loopback" when there is none.
  std::string name;
  // Nothing: it can be opened now. Else why not, with how to get it.
  std::optional<std::string> missing;
};

class VcamPlatform {
 public:
  virtual ~VcamPlatform() = default;
  // The text of "CurrentBuildNumber"; none when it cannot be read.
  virtual std::optional<std::string> build_number_text() = 0;
  virtual platform::RegistryStore& registry(Hive hive) = 0;
  // The running program's file; none when it cannot be read.
  virtual std::optional<std::filesystem::path> executable_path() = 0;
  // Friendly names of the video capture devices in the system's order, or
  // the error text.
  virtual std::expected<std::vector<std::string>, std::string> capture_device_names() = 0;
  // The system's own virtual camera (made and started, or removed).
  virtual std::expected<void, std::string> start_system_camera() = 0;
  virtual std::expected<void, std::string> remove_system_camera() = 0;
  virtual std::string frame_area_name() = 0;
  virtual uint64_t tick_ms() = 0;
  // Whether the check after start may write the registry. Where the
  // registry is the system's own, always; where it is our stand-in, only
  // once a start of the camera has made it: the drivers' host reads it
  // then, and nothing else ever does.
  virtual bool registry_wanted_at_start() { return true; }
  // The outlets other programs open, in the order they are tried; none where
  // the drivers alone serve other programs.
  virtual std::vector<OutletKind> outlet_kinds() { return {}; }
  virtual std::vector<OutletCheck> check_outlets() { return {}; }
  virtual std::expected<std::unique_ptr<platform::CameraOutlet>, std::string> open_outlet(
      OutletKind, const platform::OutletFormat&) {
    return std::unexpected(std::string("this system has no outlets"));
  }
};

// Linux plays the part the program has on Windows 10: the program makes the
// frame area and registers the filter for the user.
inline constexpr const char* LINUX_BUILD_NUMBER_TEXT = "19045";
// The driver files in the "camera" folder beside the program.
inline constexpr const char* DS_DRIVER_FILE = "VantoraVirtualCameraDS.so";
inline constexpr const char* LINUX_NO_SYSTEM_CAMERA = "this Windows has no virtual cameras (Windows 11 needed)";

// `registry_root` holds one folder per hive ("HKEY_CURRENT_USER",
// "HKEY_LOCAL_MACHINE"); `video` is where v4l2loopback devices are looked
// for (the kernel's, unless a test scripts them).
std::shared_ptr<VcamPlatform> linux_vcam_platform(const std::filesystem::path& registry_root,
                                                  std::shared_ptr<platform::V4l2Io> video = nullptr);
// The registry stand-in's folder: "<config folder>/<identifier>/registry",
// the config folder being XDG_CONFIG_HOME or ~/.config; none without a home.
std::optional<std::filesystem::path> default_registry_root(const std::string& identifier);

// The platform every operation of the camera uses. Installing one also
// forgets this run's set-up (a new system, as far as the camera knows).
void set_vcam_platform(std::shared_ptr<VcamPlatform> platform);
// The installed platform; until one is installed, a Linux platform whose
// registry is in a folder that does not exist (every write fails).
std::shared_ptr<VcamPlatform> vcam_platform();

}  // namespace vantora::vcam
