#pragma once
// The few system calls the V4L2 camera makes, behind one interface: the
// kernel's, or a scripted device that answers the same ioctls from frames
// kept in memory (CI has no video device).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantora::platform {

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  // The /dev/video* nodes, sorted by their number.
  virtual std::vector<std::string> video_nodes() = 0;
  // The name under /dev/v4l/by-id that leads to `node`, or empty.
  virtual std::string by_id_name(const std::string& node) = 0;
  // The by-id link's target, or empty.
  virtual std::string by_id_target(const std::string& name) = 0;
  // The kernel's path of the device `node` belongs to (under /sys), or empty.
  virtual std::string device_path(const std::string& node) = 0;
  // A file descriptor, or -errno.
  virtual int open(const std::string& path) = 0;
  virtual void close(int fd) = 0;
  // 0, or -errno.
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  // nullptr on failure.
  virtual void* mmap(int fd, size_t length, int64_t offset) = 0;
  virtual void munmap(void* address, size_t length) = 0;
  // > 0 readable, 0 timed out, < 0 -errno.
  virtual int poll_readable(int fd, int timeout_ms) = 0;
  // Bytes taken by an output device, or -errno.
  virtual long write(int fd, std::span<const uint8_t> bytes) = 0;
};

std::shared_ptr<V4l2Io> kernel_v4l2_io();

// A scripted capture device at `path`: it lists `formats` (V4L2 fourccs) in
// that order, takes any size the caller asks for but answers with its own,
// and delivers `frames` in turn (each `sizeimage` bytes or shorter, as an
// MJPEG frame is) — then times out. A device without capture capability
// stands for a metadata node.
struct ScriptedV4l2Device {
  std::string path;
  std::string by_id;  // empty: no by-id link
  std::string device_path;  // as under /sys; empty: none known
  std::string card;
  std::string bus_info;
  bool capture = true;
  std::vector<uint32_t> formats;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesperline = 0;  // 0: width*2 for YUYV, 0 for compressed
  std::vector<std::vector<uint8_t>> frames;
  bool repeat = false;  // start over after the last frame instead of timing out
  // 0: a frame is ready whenever one is asked for; else one frame every
  // interval of real time after the stream starts (a camera's own pace).
  uint32_t frame_interval_us = 0;
  // A video output instead (as v4l2loopback is before a writer attaches):
  // it takes any format set on its output queue and records what is written.
  bool output = false;
  std::string driver = "scripted";
  // Not 0: opening fails with this errno (as without the video group's rights).
  int open_errno = 0;
  // Not 0: writes fail with this errno (as when the device goes away).
  int write_errno = 0;
};

struct ScriptedV4l2Stats {
  int opens = 0;
  int open_fds = 0;
  int stream_ons = 0;
  int stream_offs = 0;
  int mapped = 0;  // buffers mapped now
  uint32_t negotiated_fourcc = 0;
  uint64_t frames_dequeued = 0;
  // An output device: the format set on it, its rate and what was written.
  uint32_t output_fourcc = 0;
  uint32_t output_width = 0;
  uint32_t output_height = 0;
  uint32_t output_bytesperline = 0;
  uint32_t output_sizeimage = 0;
  uint32_t output_fps_numerator = 0;  // frames per second as a fraction
  uint32_t output_fps_denominator = 0;
  uint64_t writes = 0;
  std::vector<uint8_t> last_written;
};

class ScriptedV4l2Io;
std::shared_ptr<ScriptedV4l2Io> scripted_v4l2_io(std::vector<ScriptedV4l2Device> devices);

class ScriptedV4l2Io : public V4l2Io {
 public:
  virtual ScriptedV4l2Stats stats(const std::string& path) = 0;
  // Replaces the devices (as after an unplug and a replug in another order);
  // open descriptors keep their device.
  virtual void set_devices(std::vector<ScriptedV4l2Device> devices) = 0;
};

}  // namespace vantora::platform
