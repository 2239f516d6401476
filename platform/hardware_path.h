#pragma once
// Which physical device a camera or a sound card belongs to, from where the
// kernel puts it under /sys: a webcam's picture and its microphone are two
// devices of one USB device, and a capture card's picture and sound two of
// one PCI card.
#include <string>
#include <string_view>

namespace vantora::platform {

// The physical device of a kernel device path (with or without the leading
// "/sys"): the path up to the device that owns "video4linux/videoN" or
// "sound/cardN", and for a USB interface ("1-2:1.0") the USB device above
// it ("1-2"). Empty when the path names no such device.
std::string physical_device_of(std::string_view device_path);

// Whether two kernel device paths are of one physical device; never for an
// empty or unrecognised path.
bool same_physical_device(std::string_view a, std::string_view b);

}  // namespace vantora::platform
