// V4L2 cameras: capture nodes only, the first accepted format of the
// device's own list at the size it already has, four mmap buffers, and a
// frame wait bounded by poll() so that an ended attempt lets go of the
// device instead of holding it against the next one.
#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/camera.h"
#include "platform/v4l2_io.h"

namespace vantora::platform {

namespace {

// The timeout message in next_frame spells out this number, so the two have to change together.
constexpr int FRAME_WAIT_MS = 500;
// A request only; the driver may grant another number.
constexpr uint32_t BUFFER_COUNT = 4;

// The one table of formats the program can take. negotiate() uses it twice, to choose from the
// device's list and to check what the device settled on.
std::optional<CameraPixelFormat> accepted_format(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      return CameraPixelFormat::Mjpeg;
    case V4L2_PIX_FMT_YUYV:
      return CameraPixelFormat::Yuyv;
    case V4L2_PIX_FMT_NV12:
      return CameraPixelFormat::Nv12;
    case V4L2_PIX_FMT_RGB24:
      return CameraPixelFormat::Rgb24;
    case V4L2_PIX_FMT_BGR24:
      return CameraPixelFormat::Bgr24;
    default:
      return std::nullopt;
  }
}

// Takes the negative errno that the I/O layer returns.
std::string errno_text(int negative_errno) { return std::strerror(-negative_errno); }

std::string cstr(const uint8_t* bytes, size_t max) {
  size_t n = 0;
  while (n < max && bytes[n]) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

// An id text from the outside may name a node directly ("/dev/video2"), but
// only inside /dev and without climbing out of it.
bool is_device_path(std::string_view id) {
  // "/dev/video2" passes. "/dev/../etc/passwd" starts correctly but contains "/../", and "/dev/.."
  // is caught by its ending.
  if (!id.starts_with("/dev/")) return false;
  return id.find("/../") == std::string_view::npos && !id.ends_with("/..");
}

// Callers keep the id and pass it back to open(). The path is where the camera was found in this
// scan and can belong to another camera in the next.
struct Node {
  std::string path;
  std::string id;
  std::string name;
  std::string device_path;
};

// One open camera. negotiate() must succeed before open_stream(), and next_frame() works only
// while the stream runs. The object owns the descriptor and the mappings, so dropping it at any
// stage, even after a failed negotiate(), releases what was acquired so far.
class V4l2Device final : public CameraDevice {
 public:
  V4l2Device(std::shared_ptr<V4l2Io> io, int fd, std::string id) : io_(std::move(io)), fd_(fd), id_(std::move(id)) {}
  // The order matters: stop the stream, unmap, give the buffers back, then close. The driver can
  // refuse to free buffers that are still mapped.
  ~V4l2Device() override {
    stop_stream();
    for (auto& b : buffers_) io_->munmap(b.address, b.length);
    buffers_.clear();
    // The count stays 0, which asks the driver to free all buffers.
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    (void)io_->ioctl(fd_, VIDIOC_REQBUFS, &req);
    io_->close(fd_);
  }

  std::string id() const override { return id_; }

  // Checks the node, picks a format, then requests and maps the buffers. It returns early on an
  // error without undoing earlier steps, since the destructor does that.
  Result<void> negotiate(const std::string& path) {
    v4l2_capability cap{};
    if (io_->ioctl(fd_, VIDIOC_QUERYCAP, &cap) < 0)
      return std::unexpected(AppError::msg(path + " is not a video capture device"));
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return std::unexpected(AppError::msg(path + " is not a video capture device"));
    if (!(caps & V4L2_CAP_STREAMING)) return std::unexpected(AppError::msg(path + " cannot stream"));

    std::optional<uint32_t> chosen;
    // The list normally ends when the driver rejects an index; the limit of 64 bounds a driver
    // that never does. A list of GREY, YUYV, MJPEG stops at index 1 with YUYV.
    for (uint32_t i = 0; i < 64 && !chosen; ++i) {
      v4l2_fmtdesc d{};
      d.index = i;
      d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (io_->ioctl(fd_, VIDIOC_ENUM_FMT, &d) < 0) break;
      if (accepted_format(d.pixelformat)) chosen = d.pixelformat;
    }
    if (!chosen)
      return std::unexpected(AppError::msg(path + " offers none of the formats MJPEG, YUYV, NV12, RGB24, BGR24"));

    // No preferred size: the device keeps the one it has.
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Reading the current format first fills in the size, so the S_FMT below changes the pixel
    // format and field but asks for the same picture size.
    if (int r = io_->ioctl(fd_, VIDIOC_G_FMT, &f); r < 0)
      return std::unexpected(AppError::msg(fmt::format("{}: reading the format failed: {}", path, errno_text(r))));
    f.fmt.pix.pixelformat = *chosen;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (int r = io_->ioctl(fd_, VIDIOC_S_FMT, &f); r < 0)
      return std::unexpected(AppError::msg(fmt::format("{}: setting the format failed: {}", path, errno_text(r))));
    // The driver may write back another format or size than was asked for. What it returned is
    // what the frames will have, so these values are kept and not the request.
    auto format = accepted_format(f.fmt.pix.pixelformat);
    if (!format) return std::unexpected(AppError::msg(path + ": the device refused every accepted format"));
    format_ = *format;
    width_ = f.fmt.pix.width;
    height_ = f.fmt.pix.height;

    v4l2_requestbuffers req{};
    req.count = BUFFER_COUNT;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver writes the granted count into req, and the loop below follows that number.
    if (int r = io_->ioctl(fd_, VIDIOC_REQBUFS, &req); r < 0 || req.count == 0)
      return std::unexpected(
          AppError::msg(fmt::format("{}: no capture buffers: {}", path, r < 0 ? errno_text(r) : "none given")));
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.index = i;
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (int r = io_->ioctl(fd_, VIDIOC_QUERYBUF, &b); r < 0)
        return std::unexpected(AppError::msg(fmt::format("{}: capture buffer {}: {}", path, i, errno_text(r))));
      void* address = io_->mmap(fd_, b.length, b.m.offset);
      if (!address) return std::unexpected(AppError::msg(fmt::format("{}: mapping buffer {} failed", path, i)));
      // Pushed in index order, so a position in buffers_ is also the driver's buffer index.
      // next_frame() relies on this.
      buffers_.push_back({address, b.length});
    }
    return {};
  }

  // Every buffer is queued before the stream starts, because the driver can fill only buffers it
  // has been given.
  Result<void> open_stream() override {
    for (uint32_t i = 0; i < buffers_.size(); ++i) {
      v4l2_buffer b{};
      b.index = i;
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (int r = io_->ioctl(fd_, VIDIOC_QBUF, &b); r < 0)
        return std::unexpected(AppError::msg("queueing a capture buffer failed: " + errno_text(r)));
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (int r = io_->ioctl(fd_, VIDIOC_STREAMON, &type); r < 0)
      return std::unexpected(AppError::msg("starting the stream failed: " + errno_text(r)));
    streaming_ = true;
    return {};
  }

  // Waits, takes a filled buffer, copies its bytes and queues it again. A timeout leaves the
  // stream running, so the caller may simply try again.
  Result<CameraFrame> next_frame() override {
    if (!streaming_) return std::unexpected(AppError::msg("the stream is not running"));
    int ready = io_->poll_readable(fd_, FRAME_WAIT_MS);
    if (ready == 0) return std::unexpected(AppError::msg("no frame within 500 ms"));
    if (ready < 0) return std::unexpected(AppError::msg("waiting for a frame failed: " + errno_text(ready)));
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (int r = io_->ioctl(fd_, VIDIOC_DQBUF, &b); r < 0)
      return std::unexpected(AppError::msg("taking a frame failed: " + errno_text(r)));
    CameraFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.format = format_;
    // A buffer flagged as damaged, or with an index that was never mapped, is not copied. The
    // frame then stays empty and is reported below.
    if (b.index < buffers_.size() && !(b.flags & V4L2_BUF_FLAG_ERROR)) {
      // The length reported by the driver is capped at the mapping, so the copy cannot run past
      // it.
      size_t n = std::min<size_t>(b.bytesused, buffers_[b.index].length);
      auto* p = static_cast<const uint8_t*>(buffers_[b.index].address);
      frame.bytes.assign(p, p + n);
    }
    // The buffer goes back at once; the frame keeps its own copy.
    (void)io_->ioctl(fd_, VIDIOC_QBUF, &b);
    // Checked only after the buffer went back. Returning earlier would take a buffer out of use
    // with each bad frame until none was left to fill.
    if (frame.bytes.empty()) return std::unexpected(AppError::msg("the device delivered an empty frame"));
    return frame;
  }

  // Does nothing when the stream is not running, so the destructor can call it after an explicit
  // stop. STREAMOFF also takes the buffers out of the queue, which is why open_stream() queues all
  // of them each time.
  void stop_stream() override {
    if (!streaming_) return;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    (void)io_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }

 private:
  struct Buffer {
    void* address;
    size_t length;
  };
  std::shared_ptr<V4l2Io> io_;
  int fd_;
  std::string id_;
  CameraPixelFormat format_ = CameraPixelFormat::Yuyv;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
};

// Keeps no device list: listing and opening scan the nodes anew, so cameras that were plugged in
// or renumbered are seen.
class V4l2Library final : public CameraLibrary {
 public:
  explicit V4l2Library(std::shared_ptr<V4l2Io> io) : io_(std::move(io)) {}

  std::vector<CameraDeviceInfo> devices() override {
    std::vector<CameraDeviceInfo> out;
    // The size before the push is the position, so the indexes run 0, 1, 2 without gaps.
    for (auto& n : capture_nodes()) out.push_back({n.id, n.name, static_cast<uint32_t>(out.size()), n.device_path});
    return out;
  }

  // A non-empty id is looked up among the capture nodes first and only then tried as a path; the
  // index is ignored in that case. An empty id counts as none, and the index picks the node.
  Result<std::unique_ptr<CameraDevice>> open(const std::optional<std::string>& id, uint32_t index) override {
    std::string path;
    std::string own_id;
    if (id && !id->empty()) {
      auto nodes = capture_nodes();
      auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == *id; });
      if (it != nodes.end()) {
        path = it->path;
        own_id = it->id;
      } else if (is_device_path(*id)) {
        path = *id;
        // A node that cannot be identified gets an empty id and is still opened, so that the steps
        // below can give the precise reason for refusing it.
        own_id = identity(path).value_or(Node{}).id;
      } else {
        return std::unexpected(AppError::not_found("no camera with the id " + *id));
      }
    } else {
      auto nodes = capture_nodes();
      if (index >= nodes.size())
        return std::unexpected(AppError::not_found(fmt::format("no camera at position {}", index)));
      path = nodes[index].path;
      own_id = nodes[index].id;
    }
    int fd = io_->open(path);
    if (fd < 0) {
      // A node that is not there (any more) is a camera that is not connected.
      AppError e = AppError::msg(fmt::format("{}: {}", path, errno_text(fd)));
      // Only these errors mean that the camera is absent. Others, such as a lack of permission,
      // keep the kind that AppError::msg gave them.
      if (fd == -ENOENT || fd == -ENODEV || fd == -ENXIO) e.kind = ErrorKind::NotFound;
      return std::unexpected(std::move(e));
    }
    // The device owns the descriptor from here, so a failed negotiate() closes it through the
    // destructor.
    auto device = std::make_unique<V4l2Device>(io_, fd, own_id);
    if (auto r = device->negotiate(path); !r) return std::unexpected(r.error());
    return std::unique_ptr<CameraDevice>(std::move(device));
  }

 private:
  // Name and id of a capture node; nothing for other nodes (metadata,
  // output, or not V4L2 at all).
  std::optional<Node> identity(const std::string& path) {
    // Opened only for the query and closed before the result is judged, so no return below leaves
    // it open.
    int fd = io_->open(path);
    if (fd < 0) return std::nullopt;
    v4l2_capability cap{};
    int r = io_->ioctl(fd, VIDIOC_QUERYCAP, &cap);
    io_->close(fd);
    if (r < 0) return std::nullopt;
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return std::nullopt;
    Node n;
    n.path = path;
    n.name = cstr(cap.card, sizeof cap.card);
    n.id = io_->by_id_name(path);
    n.device_path = io_->device_path(path);
    // Without a by-id link the bus and the card form the id, as in "usb-0000:00:14.0-2 Test Cam
    // 2". It changes when the camera moves to a port with another bus text.
    if (n.id.empty()) n.id = cstr(cap.bus_info, sizeof cap.bus_info) + " " + n.name;
    return n;
  }

  // Keeps the order of video_nodes(). devices() and open() both count positions in this list, so
  // an index stays right only while the set of cameras is unchanged.
  std::vector<Node> capture_nodes() {
    std::vector<Node> out;
    for (const auto& path : io_->video_nodes())
      if (auto n = identity(path)) out.push_back(std::move(*n));
    return out;
  }

  std::shared_ptr<V4l2Io> io_;
};

}  // namespace

// The I/O layer is passed in and shared, so a caller can keep its own pointer to it and use it
// beside the library.
std::shared_ptr<CameraLibrary> v4l2_camera_library(std::shared_ptr<V4l2Io> io) {
  return std::make_shared<V4l2Library>(std::move(io));
}

std::shared_ptr<CameraLibrary> v4l2_camera_library() { return v4l2_camera_library(kernel_v4l2_io()); }

}  // namespace vantora::platform
