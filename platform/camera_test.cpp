/*
 * Drives the V4L2 camera library from listing to streaming, mostly over scripted devices, and
 * checks the frame decoder on its own. A scripted test describes its devices, hands them to
 * scripted_v4l2_io, works through the library and then reads the layer's counters to see what was
 * negotiated or left open. Tests that use the kernel's layer depend on the nodes of the machine
 * and adapt to what they find. Generated pictures come from ffmpeg_camera_frame, so the tests that
 * compare them need a working ffmpeg.
 */
#include "platform/camera.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdlib>
#include <filesystem>

#include "platform/camera_test_frames.h"
#include "platform/v4l2_io.h"

namespace vantora::platform {
namespace {

using testing::ffmpeg_camera_frame;

// The path must start with "/dev/video", which is ten characters long: substr(10) of "/dev/video2"
// is "2", giving the card "Test Cam 2" and a bus text ending in "-2". A path shorter than that
// would throw.
ScriptedV4l2Device yuyv_device(std::string path, std::string by_id, uint32_t w = 64, uint32_t h = 48) {
  ScriptedV4l2Device d;
  d.path = std::move(path);
  d.by_id = std::move(by_id);
  d.card = "Test Cam " + d.path.substr(10);
  d.bus_info = "usb-0000:00:14.0-" + d.path.substr(10);
  d.formats = {V4L2_PIX_FMT_YUYV};
  d.width = w;
  d.height = h;
  d.frames = {ffmpeg_camera_frame(w, h, false)};
  return d;
}

TEST(V4l2Cameras, ListsCaptureNodesOnlyWithTheirIds) {
  auto meta = yuyv_device("/dev/video1", "");
  meta.capture = false;  // the metadata node beside a webcam
  auto io = scripted_v4l2_io({yuyv_device("/dev/video0", "usb-Maker_Cam_A-video-index0"), meta,
                              yuyv_device("/dev/video2", "")});
  auto list = v4l2_camera_library(io)->devices();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "usb-Maker_Cam_A-video-index0");
  EXPECT_EQ(list[0].name, "Test Cam 0");
  EXPECT_EQ(list[0].index, 0u);
  // No by-id link: the bus and the card name it.
  EXPECT_EQ(list[1].id, "usb-0000:00:14.0-2 Test Cam 2");
  // The index is the position among the capture nodes listed, not the node number: /dev/video2
  // comes second because /dev/video1 is left out.
  EXPECT_EQ(list[1].index, 1u);
  // Listing leaves nothing open.
  EXPECT_EQ(io->stats("/dev/video0").open_fds, 0);
}

TEST(V4l2Cameras, TakesTheFirstAcceptedFormatOfTheDevicesOwnList) {
  struct Case {
    std::vector<uint32_t> formats;
    uint32_t chosen;  // 0: the open fails
  };
  // The device's order decides, not a preference of the library: YUYV wins when it stands before
  // MJPEG and loses when it stands after. Formats that are not accepted, such as GREY and H264,
  // are passed over.
  const std::vector<Case> cases = {
      {{V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}, V4L2_PIX_FMT_YUYV},
      {{V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, V4L2_PIX_FMT_MJPEG},
      {{V4L2_PIX_FMT_H264, V4L2_PIX_FMT_NV12}, V4L2_PIX_FMT_NV12},
      {{V4L2_PIX_FMT_GREY}, 0},
  };
  for (const auto& c : cases) {
    auto d = yuyv_device("/dev/video0", "");
    d.formats = c.formats;
    auto io = scripted_v4l2_io({d});
    // Without an id the position counts, so this opens the first capture node.
    auto opened = v4l2_camera_library(io)->open(std::nullopt, 0);
    if (c.chosen == 0) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, "/dev/video0 offers none of the formats MJPEG, YUYV, NV12, RGB24, BGR24");
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(io->stats("/dev/video0").negotiated_fourcc, c.chosen);
  }
}

TEST(V4l2Cameras, StreamsTheDevicesFramesAndLetsGoOfEverything) {
  auto d = yuyv_device("/dev/video0", "usb-Cam");
  d.frames.push_back(ffmpeg_camera_frame(64, 48, false));
  // Flipping one byte keeps the length, so only a comparison of the content can tell the two
  // frames apart.
  d.frames.back()[0] ^= 0xFF;  // a second, different frame
  auto io = scripted_v4l2_io({d});
  {
    // The camera lives in this inner block, so its destructor has run by the time the counters are
    // read below.
    auto opened = v4l2_camera_library(io)->open(std::nullopt, 0);
    ASSERT_TRUE(opened) << opened.error().message;
    auto& cam = **opened;
    EXPECT_EQ(cam.id(), "usb-Cam");
    ASSERT_TRUE(cam.open_stream());
    for (size_t i = 0; i < 2; ++i) {
      auto f = cam.next_frame();
      ASSERT_TRUE(f) << f.error().message;
      EXPECT_EQ(f->width, 64u);
      EXPECT_EQ(f->height, 48u);
      EXPECT_EQ(f->format, CameraPixelFormat::Yuyv);
      EXPECT_EQ(f->bytes, d.frames[i]);
    }
    // Then the device goes quiet: the wait times out instead of hanging.
    auto none = cam.next_frame();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no frame within 500 ms");
    // All four buffers stay mapped while the camera exists, even after a wait that timed out.
    EXPECT_EQ(io->stats("/dev/video0").mapped, 4);
  }
  auto st = io->stats("/dev/video0");
  EXPECT_EQ(st.open_fds, 0);
  EXPECT_EQ(st.mapped, 0);
  EXPECT_EQ(st.stream_ons, 1);
  // The test never stops the stream itself; the one stop comes from the destructor.
  EXPECT_EQ(st.stream_offs, 1);
}

TEST(V4l2Cameras, OpensByIdWhateverTheOrderAndFailsClearly) {
  auto io = scripted_v4l2_io({yuyv_device("/dev/video0", "cam-a"), yuyv_device("/dev/video2", "cam-b")});
  auto lib = v4l2_camera_library(io);
  // The ids trade places after the library was made. Opening "cam-a" must therefore look at the
  // devices again and land on /dev/video2.
  io->set_devices({yuyv_device("/dev/video0", "cam-b"), yuyv_device("/dev/video2", "cam-a")});
  auto a = lib->open(std::string("cam-a"), 0);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->id(), "cam-a");
  EXPECT_EQ(io->stats("/dev/video2").open_fds, 1);

  auto gone = lib->open(std::string("cam-c"), 0);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "no camera with the id cam-c");
  EXPECT_EQ(gone.error().kind, ErrorKind::NotFound);  // not connected, as opposed to refusing
  auto past = lib->open(std::nullopt, 5);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "no camera at position 5");
  EXPECT_EQ(past.error().kind, ErrorKind::NotFound);
  // The text passes as a path inside /dev, so the failure comes from opening the node and must
  // still be reported as NotFound.
  auto no_node = lib->open(std::string("/dev/video-not-there"), 0);
  ASSERT_FALSE(no_node);
  EXPECT_EQ(no_node.error().kind, ErrorKind::NotFound) << no_node.error().message;
  // A path outside /dev is not a device name.
  auto outside = lib->open(std::string("/dev/../etc/passwd"), 0);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "no camera with the id /dev/../etc/passwd");
}

TEST(V4l2Cameras, TheKernelPathRefusesWhatIsNoCamera) {
  auto lib = v4l2_camera_library();
  // /dev/null can be opened but does not answer the V4L2 capability query, and that is what
  // refuses it.
  auto r = lib->open(std::string("/dev/null"), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "/dev/null is not a video capture device");
  // Whether this machine has cameras is unknown, so an empty list is demanded only when /dev holds
  // no name starting with "video".
  bool any_node = false;
  for (const auto& e : std::filesystem::directory_iterator("/dev"))
    any_node |= e.path().filename().string().starts_with("video");
  if (!any_node) {
    EXPECT_TRUE(lib->devices().empty());
  }
}

TEST(V4l2Cameras, ARealCameraDeliversAFrameWhenThereIsOne) {
  auto lib = v4l2_camera_library();
  auto list = lib->devices();
  if (list.empty()) GTEST_SKIP() << "no video capture device on this machine";
  auto cam = lib->open(list[0].id, 0);
  ASSERT_TRUE(cam) << cam.error().message;
  ASSERT_TRUE((*cam)->open_stream());
  // Starts as an error so that the loop runs. Up to ten tries let a camera time out or deliver
  // empty frames at first; with 500 ms a wait that is about five seconds at most.
  Result<CameraFrame> f = std::unexpected(AppError::msg("none"));
  for (int i = 0; i < 10 && !f; ++i) f = (*cam)->next_frame();
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_TRUE(decode_camera_frame_rgb(*f));
}

// Mean distance per byte. Both pictures must have the same size and not be empty, since b is read
// up to the length of a and the sum is divided by it.
double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / a.size();
}

// The two encodings differ in colour subsampling and JPEG loses detail, so the pictures are
// compared by their mean difference and not byte for byte.
TEST(CameraDecode, MjpegAndYuyvOfOnePictureDecodeAlike) {
  CameraFrame yuyv{64, 48, CameraPixelFormat::Yuyv, ffmpeg_camera_frame(64, 48, false)};
  CameraFrame mjpeg{64, 48, CameraPixelFormat::Mjpeg, ffmpeg_camera_frame(64, 48, true)};
  auto a = decode_camera_frame_rgb(yuyv);
  auto b = decode_camera_frame_rgb(mjpeg);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 64u * 48 * 3);
  ASSERT_EQ(b->size(), a->size());
  // testsrc2 is colourful: a channel swap or a range mistake shows as tens.
  EXPECT_LT(mean_difference(*a, *b), 12.0);

  mjpeg.width = 32;  // the device says one size, the picture has another
  EXPECT_FALSE(decode_camera_frame_rgb(mjpeg));
  // Four bytes cannot hold a 64x48 picture; the decoder has to return a failure.
  CameraFrame broken{64, 48, CameraPixelFormat::Mjpeg, {0xFF, 0xD8, 0x00, 0x01}};
  EXPECT_FALSE(decode_camera_frame_rgb(broken));
}

TEST(CameraDecode, RawFormatsAndShortFrames) {
  // One 2x1 picture: red, then blue.
  const std::vector<uint8_t> rgb = {255, 0, 0, 0, 0, 255};
  struct Case {
    CameraPixelFormat format;
    std::vector<uint8_t> bytes;
    bool ok;
  };
  // A 2x1 picture needs 6 bytes as RGB24 or BGR24 and 4 as YUYV. The failing cases hold fewer
  // bytes than their format needs, and the BGR24 case must come out in RGB order.
  const std::vector<Case> cases = {
      {CameraPixelFormat::Rgb24, {255, 0, 0, 0, 0, 255}, true},
      {CameraPixelFormat::Bgr24, {0, 0, 255, 255, 0, 0}, true},
      {CameraPixelFormat::Rgb24, {255, 0, 0}, false},
      {CameraPixelFormat::Yuyv, {16, 128}, false},
      {CameraPixelFormat::Nv12, {16}, false},
  };
  for (const auto& c : cases) {
    auto out = decode_camera_frame_rgb({2, 1, c.format, c.bytes});
    ASSERT_EQ(bool(out), c.ok);
    if (c.ok) {
      EXPECT_EQ(*out, rgb);
    }
  }
  // NV12 2x2 of mid grey.
  auto grey = decode_camera_frame_rgb({2, 2, CameraPixelFormat::Nv12, {126, 126, 126, 126, 128, 128}});
  ASSERT_TRUE(grey);
  for (uint8_t v : *grey) EXPECT_NEAR(v, 128, 1);
}

}  // namespace
}  // namespace vantora::platform
