#include "platform/hardware_path.h"

#include <gtest/gtest.h>

namespace vantora::platform {
namespace {

TEST(PhysicalDevice, AWebcamsPictureAndMicrophoneAreOneUsbDevice) {
  struct Case {
    const char* picture;
    const char* sound;
    bool same;
  };
  const Case cases[] = {
      // A webcam: picture on interface 1.0, microphone on 1.2 of device 1-2.
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/video0",
       "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2/sound/card1", true},
      // The camera's "device" link resolved, against the sound card's path.
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0",
       "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2/sound/card1", true},
      // Behind a hub.
      {"/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4/3-1.4:1.0/video4linux/video2",
       "/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4/3-1.4:1.3/sound/card2", true},
      // Another camera on the same hub is not this one.
      {"/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4/3-1.4:1.0/video4linux/video2",
       "/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.3/3-1.3:1.3/sound/card2", false},
      // The hub itself is not a microphone of the camera below it.
      {"/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4/3-1.4:1.0/video4linux/video2",
       "/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/sound/card2", false},
      // A capture card: picture and sound of one PCI function.
      {"/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/video4linux/video0",
       "/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/sound/card3", true},
      // The computer's own sound card is nobody's camera.
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/video0",
       "/devices/pci0000:00/0000:00:1f.3/sound/card0", false},
      // Nothing known on one side.
      {"", "/devices/pci0000:00/0000:00:1f.3/sound/card0", false},
      {"/devices/virtual/video4linux/video9", "", false},
      // A loopback camera and a loopback sound card are not one device.
      {"/devices/virtual/video4linux/video9", "/devices/virtual/sound/card5", false},
      {"video0", "card0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same_physical_device(c.picture, c.sound), c.same) << c.picture << "\n" << c.sound;
}

TEST(PhysicalDevice, NamesTheDeviceAboveTheInterface) {
  EXPECT_EQ(physical_device_of("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2/sound/card1"),
            "/devices/pci0000:00/0000:00:14.0/usb1/1-2");
  EXPECT_EQ(physical_device_of("/devices/virtual/sound/card5"), "");
  EXPECT_EQ(physical_device_of("relative/sound/card1"), "");
}

}  // namespace
}  // namespace vantora::platform
