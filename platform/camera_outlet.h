#pragma once
// Where the virtual camera's pictures leave the program for other programs
// on this computer: a PipeWire video source node, or a v4l2loopback device
// written as a video output. Both take the program picture as RGBA rows.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/v4l2_io.h"

namespace vantora::platform {

// The name other programs list, as node name and description of the
// PipeWire node and as the card label we ask v4l2loopback for.
inline constexpr const char* CAMERA_OUTLET_NAME = "Vantora Virtual Camera";

struct OutletFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 30;
};

class CameraOutlet {
 public:
  virtual ~CameraOutlet() = default;
  // How the operator finds it: "PipeWire camera" or the device's path.
  virtual std::string name() const = 0;
  // One picture of the size the outlet was opened with. Never waits for a
  // reader: with no reader, or none ready, the picture is dropped. An error
  // text when the outlet is gone (the daemon ended, the device went away).
  virtual std::expected<void, std::string> write(std::span<const uint8_t> rgba) = 0;
  virtual OutletFormat format() const = 0;
  // Pictures handed to readers so far (dropped ones are not counted).
  virtual uint64_t delivered() const = 0;
  // Whether `delivered` moves only while another program reads: a
  // loopback device takes every picture, read or not.
  virtual bool knows_readers() const { return true; }
};

inline constexpr const char* PIPEWIRE_OUTLET_NAME = "PipeWire camera";

// Nothing when this user's PipeWire answers; else why not, worded for the
// operator with how to get it.
std::optional<std::string> pipewire_missing();
// The node "Vantora Virtual Camera" (media class "Video/Source") offering
// the picture as BGRx, YUY2 or I420 at the given size and rate.
std::expected<std::unique_ptr<CameraOutlet>, std::string> open_pipewire_outlet(const OutletFormat& format);

// The v4l2loopback device to write to: the one labelled "Vantora Virtual
// Camera" first, else the first loopback device. Its path, or why there is
// none (no module, no device, not writable), with how to get one.
std::expected<std::string, std::string> find_loopback_device(V4l2Io& io);
// Writes YUYV frames of the given size to the device as a video output.
std::expected<std::unique_ptr<CameraOutlet>, std::string> open_loopback_outlet(std::shared_ptr<V4l2Io> io,
                                                                             const std::string& path,
                                                                             const OutletFormat& format);

// How to get a loopback device, for the texts above and the set-up switch.
inline constexpr const char* LOOPBACK_HOW_TO =
    "install the v4l2loopback-dkms package and load the module with "
    "\"sudo modprobe v4l2loopback exclusive_caps=1 card_label='Vantora Virtual Camera'\"";

}  // namespace vantora::platform
