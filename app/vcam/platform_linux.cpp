#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "app/vcam/frame_area.h"
#include "app/vcam/platform.h"

namespace vantora::vcam {

namespace fs = std::filesystem;

void forget_setup_for_new_platform();  // setup.cpp

namespace {

class LinuxVcamPlatform final : public VcamPlatform {
 public:
  LinuxVcamPlatform(const fs::path& root, std::shared_ptr<platform::V4l2Io> video)
      : root_(root), hklm_(root / "HKEY_LOCAL_MACHINE"), hkcu_(root / "HKEY_CURRENT_USER"),
        video_(video ? std::move(video) : platform::kernel_v4l2_io()) {}

  std::optional<std::string> build_number_text() override { return std::string(LINUX_BUILD_NUMBER_TEXT); }
  platform::RegistryStore& registry(Hive hive) override { return hive == Hive::LocalMachine ? hklm_ : hkcu_; }
  std::optional<fs::path> executable_path() override {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
  }
  // The card names of the V4L2 capture devices, in device-number order.
  std::expected<std::vector<std::string>, std::string> capture_device_names() override {
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev", ec)) {
      std::string n = e.path().filename().string();
      if (n.rfind("video", 0) != 0 || n.size() == 5) continue;
      char* end = nullptr;
      long number = std::strtol(n.c_str() + 5, &end, 10);
      if (*end != '\0') continue;
      int fd = ::open(e.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      v4l2_capability cap{};
      if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
        uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) {
          const char* card = reinterpret_cast<const char*>(cap.card);
          found.emplace_back(static_cast<int>(number), std::string(card, strnlen(card, sizeof cap.card)));
        }
      }
      ::close(fd);
    }
    if (ec) return std::unexpected("the camera list: " + ec.message());
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& [n, name] : found) names.push_back(std::move(name));
    return names;
  }
  std::expected<void, std::string> start_system_camera() override {
    return std::unexpected(std::string(LINUX_NO_SYSTEM_CAMERA));
  }
  std::expected<void, std::string> remove_system_camera() override {
    return std::unexpected(std::string(LINUX_NO_SYSTEM_CAMERA));
  }
  // VANTORA_VIRTUAL_CAMERA_AREA names another area ("/" and up to 200 more
  // characters, none of them "/"), for a copy of the program that must not
  // share its pictures with another running beside it (the end-to-end tests,
  // whose camera host is given the same name).
  std::string frame_area_name() override {
    const char* own = std::getenv("VANTORA_VIRTUAL_CAMERA_AREA");
    if (own == nullptr) return FRAME_AREA_NAME;
    const std::string_view name(own);
    if (name.size() < 2 || name.size() > 201 || name.front() != '/' || name.find('/', 1) != name.npos)
      return FRAME_AREA_NAME;
    return std::string(name);
  }
  uint64_t tick_ms() override { return boot_tick_ms(); }
  bool registry_wanted_at_start() override {
    std::error_code ec;
    return fs::is_directory(root_, ec);
  }

  std::vector<OutletKind> outlet_kinds() override { return {OutletKind::PipeWire, OutletKind::Loopback}; }
  std::vector<OutletCheck> check_outlets() override {
    std::vector<OutletCheck> checks;
    checks.push_back({OutletKind::PipeWire, platform::PIPEWIRE_OUTLET_NAME, platform::pipewire_missing()});
    auto device = platform::find_loopback_device(*video_);
    if (device) {
      checks.push_back({OutletKind::Loopback, *device, std::nullopt});
    } else {
      checks.push_back({OutletKind::Loopback, "v4l2loopback", device.error()});
    }
    return checks;
  }
  std::expected<std::unique_ptr<platform::CameraOutlet>, std::string> open_outlet(
      OutletKind kind, const platform::OutletFormat& format) override {
    if (kind == OutletKind::PipeWire) return platform::open_pipewire_outlet(format);
    auto device = platform::find_loopback_device(*video_);
    if (!device) return std::unexpected(device.error());
    return platform::open_loopback_outlet(video_, *device, format);
  }

 private:
  fs::path root_;
  platform::RegistryStore hklm_;
  platform::RegistryStore hkcu_;
  std::shared_ptr<platform::V4l2Io> video_;
};

struct Installed {
  std::mutex m;
  std::shared_ptr<VcamPlatform> platform;
};
Installed& installed() {
  static Installed i;
  return i;
}

}  // namespace

std::shared_ptr<VcamPlatform> linux_vcam_platform(const fs::path& registry_root,
                                                  std::shared_ptr<platform::V4l2Io> video) {
  return std::make_shared<LinuxVcamPlatform>(registry_root, std::move(video));
}

std::optional<fs::path> default_registry_root(const std::string& identifier) {
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    config = fs::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return config / identifier / "registry";
}

void set_vcam_platform(std::shared_ptr<VcamPlatform> platform) {
  {
    std::lock_guard l(installed().m);
    installed().platform = std::move(platform);
  }
  forget_setup_for_new_platform();
}

std::shared_ptr<VcamPlatform> vcam_platform() {
  std::lock_guard l(installed().m);
  // Nothing can be made under /proc, not even by root: until the program
  // installs its platform, every registry write fails and every read is none.
  if (!installed().platform) installed().platform = linux_vcam_platform("/proc/vantora-no-registry");
  return installed().platform;
}

}  // namespace vantora::vcam
