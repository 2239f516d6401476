// The virtual camera as a v4l2loopback device: the program writes YUYV
// frames to the device's output side and every V4L2 reader (browsers, video
// calls, recording tools) sees a camera.
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pixel-fast/pixel.h"
#include "platform/camera_outlet.h"

namespace vantora::platform {

namespace {

// What v4l2loopback calls itself in VIDIOC_QUERYCAP.
constexpr const char* LOOPBACK_DRIVER = "v4l2 loopback";

// V4L2 text fields have a fixed size. strnlen stops at that size, so a field filled to its last
// byte without a terminator is not read past its end.
std::string text_of(const uint8_t* field, size_t size) {
  const char* c = reinterpret_cast<const char*>(field);
  return std::string(c, strnlen(c, size));
}

// Owns the descriptor from construction to destruction. Pictures are converted into the one buffer
// yuyv_, so calls to write() must not overlap.
class LoopbackOutlet final : public CameraOutlet {
 public:
  // The buffer is sized once, at two bytes a pixel: 640x360 needs 460800 bytes.
  LoopbackOutlet(std::shared_ptr<V4l2Io> io, int fd, std::string path, OutletFormat format)
      : io_(std::move(io)), fd_(fd), path_(std::move(path)), format_(format),
        yuyv_(size_t{format.width} * format.height * 2) {}
  ~LoopbackOutlet() override { io_->close(fd_); }

  std::string name() const override { return path_; }
  OutletFormat format() const override { return format_; }
  // Counts whole pictures the device took, so it can lag behind the number of successful write()
  // calls when pictures are dropped.
  uint64_t delivered() const override { return delivered_; }
  bool knows_readers() const override { return false; }

  // Converts, then hands the device the whole picture in a single write. A dropped picture returns
  // success without being counted; an error means the picture was refused, the device failed or it
  // took only a part.
  std::expected<void, std::string> write(std::span<const uint8_t> rgba) override {
    if (!pixel_fast::rgba_rows_to_yuyv(rgba, format_.width, format_.height, yuyv_, size_t{format_.width} * 2)) {
      return std::unexpected("a picture of the wrong size for " + path_);
    }
    long n = io_->write(fd_, yuyv_);
    // A full queue drops this picture; the reader takes the next one.
    if (n == -EAGAIN || n == -EWOULDBLOCK) return {};
    // The I/O layer returns a negative errno, so the sign is turned for strerror.
    if (n < 0) return std::unexpected(path_ + " stopped taking pictures (" + std::strerror(static_cast<int>(-n)) + ")");
    // Negative results have returned above, so the cast to an unsigned type cannot turn an error
    // into a large count.
    if (static_cast<size_t>(n) != yuyv_.size()) return std::unexpected(path_ + " took only part of a picture");
    ++delivered_;
    return {};
  }

 private:
  std::shared_ptr<V4l2Io> io_;
  int fd_;
  std::string path_;
  OutletFormat format_;
  std::vector<uint8_t> yuyv_;
  uint64_t delivered_ = 0;
};

}  // namespace

// Looks at every node before choosing: the first loopback whose card is CAMERA_OUTLET_NAME wins,
// then the first loopback of any name. With an unlabelled /dev/video2 and a labelled /dev/video4
// the answer is /dev/video4.
std::expected<std::string, std::string> find_loopback_device(V4l2Io& io) {
  std::string first;
  std::string labelled;
  std::string refused;
  for (const std::string& node : io.video_nodes()) {
    int fd = io.open(node);
    if (fd < 0) {
      // Only a permission error is remembered, as the user can act on it. Other nodes that fail to
      // open are skipped silently.
      if ((fd == -EACCES || fd == -EPERM) && refused.empty()) refused = node;
      continue;
    }
    v4l2_capability cap{};
    bool loopback = false;
    std::string card;
    if (io.ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // capabilities describes the whole device and device_caps this one node. The second is valid
      // only when the flag is set.
      uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      loopback = text_of(cap.driver, sizeof cap.driver) == LOOPBACK_DRIVER && (caps & V4L2_CAP_VIDEO_OUTPUT);
      card = text_of(cap.card, sizeof cap.card);
    }
    io.close(fd);
    if (!loopback) continue;
    if (card == CAMERA_OUTLET_NAME && labelled.empty()) labelled = node;
    if (first.empty()) first = node;
  }
  if (!labelled.empty()) return labelled;
  if (!first.empty()) return first;
  // Reached only when no usable loopback was found, so a refused node never hides a working one.
  if (!refused.empty()) {
    return std::unexpected("this user may not open " + refused +
                           ": add the user to the \"video\" group (sudo adduser $USER video) and log in again");
  }
  return std::unexpected(std::string("there is no v4l2loopback device: ") + LOOPBACK_HOW_TO);
}

std::expected<std::unique_ptr<CameraOutlet>, std::string> open_loopback_outlet(std::shared_ptr<V4l2Io> io,
                                                                             const std::string& path,
                                                                             const OutletFormat& format) {
  // YUYV packs two pixels into four bytes with shared colour, so a row needs an even width. This
  // is checked before the device is touched.
  if (format.width == 0 || format.height == 0 || format.width % 2 != 0) {
    return std::unexpected("a " + std::to_string(format.width) + "x" + std::to_string(format.height) +
                           " picture cannot go to " + path);
  }
  int fd = io->open(path);
  if (fd < 0) return std::unexpected(path + " cannot be opened (" + std::strerror(-fd) + ")");
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  f.fmt.pix.width = format.width;
  f.fmt.pix.height = format.height;
  f.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  f.fmt.pix.bytesperline = format.width * 2;
  f.fmt.pix.sizeimage = format.width * format.height * 2;
  f.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
  // S_FMT can succeed and still write back other values than were asked for, so the result code
  // alone is not enough and the structure is compared afterwards.
  int r = io->ioctl(fd, VIDIOC_S_FMT, &f);
  // A device another program already writes to keeps that program's format.
  if (r < 0 || f.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV || f.fmt.pix.width != format.width ||
      f.fmt.pix.height != format.height) {
    // No outlet owns the descriptor yet, so it has to be closed by hand here.
    io->close(fd);
    return std::unexpected(path + " does not take " + std::to_string(format.width) + "x" +
                           std::to_string(format.height) + " YUYV pictures (is another program writing to it?)");
  }
  // Readers are told the rate; a device that cannot be told keeps its own.
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  // V4L2 wants the time per frame, the inverse of the rate: 30 pictures a second is 1/30.
  parm.parm.output.timeperframe.numerator = 1;
  parm.parm.output.timeperframe.denominator = format.fps;
  (void)io->ioctl(fd, VIDIOC_S_PARM, &parm);
  // From here the outlet owns the descriptor and closes it in its destructor.
  return std::make_unique<LoopbackOutlet>(std::move(io), fd, path, format);
}

}  // namespace vantora::platform
