// The v4l2loopback outlet against the scripted V4L2 layer (the ioctls and
// writes it makes, recorded), and against a real loopback device when this
// machine has one.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>

#include "pixel-fast/pixel.h"
#include "platform/camera_outlet.h"
#include "platform/v4l2_io.h"

namespace vantora::platform {
namespace {

// Carries the two things find_loopback_device checks, the driver text and an output side. The card
// is left to the caller because it decides which of several loopbacks wins.
ScriptedV4l2Device loopback(std::string path, std::string card) {
  ScriptedV4l2Device d;
  d.path = std::move(path);
  d.card = std::move(card);
  d.driver = "v4l2 loopback";
  d.capture = false;
  d.output = true;
  return d;
}

// A node the loopback search has to pass over, since its driver text differs.
ScriptedV4l2Device webcam(std::string path) {
  ScriptedV4l2Device d;
  d.path = std::move(path);
  d.card = "Maker Cam";
  d.driver = "uvcvideo";
  d.formats = {V4L2_PIX_FMT_YUYV};
  d.width = 64;
  d.height = 48;
  return d;
}

// Four quadrants of plain colours, so a misplaced row or pair shows.
std::vector<uint8_t> quadrants(uint32_t w, uint32_t h) {
  // Four bytes a pixel with no row padding. The size_t at the front keeps the product from
  // wrapping in 32 bits.
  std::vector<uint8_t> rgba(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t{y} * w + x) * 4];
      // For 64x36 the right half starts at x = 32 and the lower half at y = 18. Clockwise from the
      // top left, the colours are (0,0,200), (255,0,200), (255,255,0) and (0,255,200), so no two
      // quadrants match.
      const bool right = x >= w / 2, low = y >= h / 2;
      p[0] = right ? 255 : 0;
      p[1] = low ? 255 : 0;
      p[2] = right && low ? 0 : 200;
      p[3] = 255;
    }
  }
  return rgba;
}

TEST(LoopbackOutlet, FindsTheLoopbackDeviceOursFirstAndSaysWhyWhenThereIsNone) {
  struct Case {
    const char* what;
    std::vector<ScriptedV4l2Device> devices;
    std::string found;   // empty: none
    std::string reason;  // part of the reason when none
  };
  // The node is listed but opening it fails with EACCES, which the search reports differently from
  // finding no device.
  auto refused = loopback("/dev/video3", "Dummy video device");
  refused.open_errno = EACCES;
  const Case cases[] = {
      {"only a webcam", {webcam("/dev/video0")}, "", "there is no v4l2loopback device: install the v4l2loopback-dkms"},
      {"nothing at all", {}, "", "modprobe v4l2loopback exclusive_caps=1"},
      {"a loopback among webcams", {webcam("/dev/video0"), loopback("/dev/video6", "Dummy video device")}, "/dev/video6", ""},
      {"ours before another loopback",
       {loopback("/dev/video2", "Dummy video device"), loopback("/dev/video4", "Vantora Virtual Camera")},
       "/dev/video4",
       ""},
      {"one this user may not open", {webcam("/dev/video0"), refused}, "", "\"video\" group"},
  };
  for (const Case& c : cases) {
    // A fresh scripted layer for each case, so the open counts below belong to that case alone.
    auto io = scripted_v4l2_io(c.devices);
    auto found = find_loopback_device(*io);
    if (!c.found.empty()) {
      ASSERT_TRUE(found) << c.what << ": " << found.error();
      EXPECT_EQ(*found, c.found) << c.what;
    } else {
      ASSERT_FALSE(found) << c.what << " found " << *found;
      EXPECT_NE(found.error().find(c.reason), std::string::npos) << c.what << ": " << found.error();
    }
    // The search opens nodes to query them, so it has to close them again on success, on a
    // mismatch and when nothing is found.
    for (const auto& d : c.devices) EXPECT_EQ(io->stats(d.path).open_fds, 0) << c.what << ": " << d.path << " left open";
  }
}

TEST(LoopbackOutlet, SetsYuyvAndTheRateThenWritesEachPictureWhole) {
  auto io = scripted_v4l2_io({loopback("/dev/video4", "Vantora Virtual Camera")});
  const uint32_t w = 64, h = 36;
  auto outlet = open_loopback_outlet(io, "/dev/video4", {w, h, 30});
  ASSERT_TRUE(outlet) << outlet.error();
  EXPECT_EQ((*outlet)->name(), "/dev/video4");
  // A snapshot by value, which is why it is fetched again after the writes.
  auto st = io->stats("/dev/video4");
  EXPECT_EQ(st.output_fourcc, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(st.output_width, w);
  EXPECT_EQ(st.output_height, h);
  // YUYV takes two bytes a pixel: 128 bytes a row and 4608 for the 64x36 picture.
  EXPECT_EQ(st.output_bytesperline, w * 2);
  EXPECT_EQ(st.output_sizeimage, w * h * 2);
  // The outlet sets a time per frame of 1/30 s; the statistics give the inverse, 30/1.
  EXPECT_EQ(st.output_fps_numerator, 30u);
  EXPECT_EQ(st.output_fps_denominator, 1u);

  const auto picture = quadrants(w, h);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*outlet)->write(picture)) << i;
  // The expected bytes come from the same converter the outlet uses, so this proves that they
  // arrive whole and unchanged, not that the colours are right.
  std::vector<uint8_t> expected(size_t{w} * h * 2);
  ASSERT_TRUE(pixel_fast::rgba_rows_to_yuyv(picture, w, h, expected, w * 2));
  st = io->stats("/dev/video4");
  EXPECT_EQ(st.writes, 3u);
  EXPECT_EQ((*outlet)->delivered(), 3u);
  EXPECT_EQ(st.last_written, expected);
  // A picture of another size is refused, not written cut or past its end.
  EXPECT_FALSE((*outlet)->write(quadrants(w, h - 2)));
  EXPECT_EQ(io->stats("/dev/video4").writes, 3u);
  // This resets the unique_ptr inside the expected; the outlet's destructor then closes the
  // descriptor.
  outlet->reset();
  EXPECT_EQ(io->stats("/dev/video4").open_fds, 0);
}

TEST(LoopbackOutlet, ADeviceThatGoesAwaySaysSoAndOddSizesAreRefusedBeforeOpening) {
  auto gone = loopback("/dev/video4", "Vantora Virtual Camera");
  // Only writing fails, so opening and setting the format still succeed and the error has to come
  // from write().
  gone.write_errno = ENODEV;
  auto io = scripted_v4l2_io({gone});
  auto outlet = open_loopback_outlet(io, "/dev/video4", {64, 36, 30});
  ASSERT_TRUE(outlet) << outlet.error();
  auto written = (*outlet)->write(quadrants(64, 36));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("/dev/video4 stopped taking pictures"), std::string::npos) << written.error();

  auto odd = open_loopback_outlet(io, "/dev/video4", {63, 36, 30});
  ASSERT_FALSE(odd);
  // The one open is that of the first outlet; the refused width must not add a second.
  EXPECT_EQ(io->stats("/dev/video4").opens, 1) << "an odd width must not reach the device";
  auto missing = open_loopback_outlet(io, "/dev/video9", {64, 36, 30});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("/dev/video9 cannot be opened"), std::string::npos) << missing.error();
}

// Build machines cannot load the module; where a device exists (the
// v4l2loopback module loaded), the real kernel takes the format and a frame.
TEST(LoopbackOutlet, ARealLoopbackDeviceTakesTheFormatAndAFrame) {
  auto io = kernel_v4l2_io();
  auto found = find_loopback_device(*io);
  if (!found) GTEST_SKIP() << "no v4l2loopback device on this machine: " << found.error();
  auto outlet = open_loopback_outlet(io, *found, {640, 360, 30});
  ASSERT_TRUE(outlet) << outlet.error();
  ASSERT_TRUE((*outlet)->write(quadrants(640, 360)));
  // A second descriptor, opened while the outlet still holds its own, asks the capture side for
  // its format, as a reader would.
  int fd = io->open(*found);
  ASSERT_GE(fd, 0);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  EXPECT_EQ(io->ioctl(fd, VIDIOC_G_FMT, &f), 0);
  EXPECT_EQ(f.fmt.pix.pixelformat, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(f.fmt.pix.width, 640u);
  EXPECT_EQ(f.fmt.pix.height, 360u);
  io->close(fd);
}

}  // namespace
}  // namespace vantora::platform
