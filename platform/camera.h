#pragma once
// Camera capture: list the video capture devices, open one by its id text or
// its position, stream its frames and decode them to RGB. On Linux this is
// V4L2 (camera_v4l2.cpp) over a thin `V4l2Io`, so the negotiation and buffer
// code also runs against a scripted device; camera_fake.h is the in-memory
// stand-in for the capture's own tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/error.h"

namespace vantora::platform {

class V4l2Io;

// The source formats a device may be opened with; grey is never accepted.
enum class CameraPixelFormat : uint8_t { Mjpeg, Yuyv, Nv12, Rgb24, Bgr24 };

struct CameraDeviceInfo {
  std::string id;  // stable across replugs and reorderings where the system allows
  std::string name;
  uint32_t index = 0;  // position in the list
  // The kernel's path of the camera's hardware (under /sys), or empty: its
  // own microphone is the sound card of the same device.
  std::string device_path;
};

struct CameraFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  CameraPixelFormat format = CameraPixelFormat::Yuyv;
  std::vector<uint8_t> bytes;  // as the device delivered them
};

// One opened device. Destroying it stops the stream and closes the device.
class CameraDevice {
 public:
  virtual ~CameraDevice() = default;
  // The device's own id text (may be empty).
  virtual std::string id() const = 0;
  virtual Result<void> open_stream() = 0;
  // Waits for the next frame; the device's buffer is handed back before this
  // returns. Errors include a wait that timed out (the caller retries).
  virtual Result<CameraFrame> next_frame() = 0;
  virtual void stop_stream() = 0;
};

class CameraLibrary {
 public:
  virtual ~CameraLibrary() = default;
  virtual std::vector<CameraDeviceInfo> devices() = 0;
  // By `id` when given (an empty text counts as none), else by `index`; the
  // first format of the device's own list among the accepted ones. A camera
  // that is not connected is a not-found error.
  virtual Result<std::unique_ptr<CameraDevice>> open(const std::optional<std::string>& id, uint32_t index) = 0;
};

// Packed R, G, B of the frame's width and height (MJPEG through
// libjpeg-turbo, the raw formats converted here).
Result<std::vector<uint8_t>> decode_camera_frame_rgb(const CameraFrame& frame);

// The V4L2 library over the kernel, or over `io` (the scripted device in
// tests).
std::shared_ptr<CameraLibrary> v4l2_camera_library();
std::shared_ptr<CameraLibrary> v4l2_camera_library(std::shared_ptr<V4l2Io> io);

}  // namespace vantora::platform
