// The kernel's V4L2 calls, and the scripted device that stands in for them.
#include "platform/v4l2_io.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

namespace vantora::platform {

namespace {

namespace fs = std::filesystem;

class KernelIo final : public V4l2Io {
 public:
  std::vector<std::string> video_nodes() override {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev", ec)) {
      std::string name = e.path().filename().string();
      if (!name.starts_with("video") || name.size() == 5) continue;
      std::string digits = name.substr(5);
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      found.emplace_back(std::stol(digits), e.path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [n, p] : found) out.push_back(std::move(p));
    return out;
  }

  std::string by_id_name(const std::string& node) override {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/v4l/by-id", ec)) {
      std::error_code ec2;
      if (fs::canonical(e.path(), ec2) == fs::path(node)) return e.path().filename().string();
    }
    return {};
  }

  std::string by_id_target(const std::string& name) override {
    std::error_code ec;
    auto p = fs::canonical(fs::path("/dev/v4l/by-id") / name, ec);
    return ec ? std::string() : p.string();
  }

  std::string device_path(const std::string& node) override {
    std::error_code ec;
    auto p = fs::canonical(fs::path("/sys/class/video4linux") / fs::path(node).filename() / "device", ec);
    return ec ? std::string() : p.string();
  }

  int open(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    return fd < 0 ? -errno : fd;
  }
  void close(int fd) override { ::close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : 0;
  }
  void* mmap(int fd, size_t length, int64_t offset) override {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return p == MAP_FAILED ? nullptr : p;
  }
  void munmap(void* address, size_t length) override { ::munmap(address, length); }
  int poll_readable(int fd, int timeout_ms) override {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r < 0) return -errno;
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -EIO;
    return r;
  }
  long write(int fd, std::span<const uint8_t> bytes) override {
    ssize_t n;
    do n = ::write(fd, bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : static_cast<long>(n);
  }
};

void copy_text(uint8_t* dest, size_t size, const std::string& s) {
  std::memset(dest, 0, size);
  std::memcpy(dest, s.data(), std::min(s.size(), size - 1));
}

class Scripted final : public ScriptedV4l2Io {
 public:
  explicit Scripted(std::vector<ScriptedV4l2Device> devices) { set_devices(std::move(devices)); }

  void set_devices(std::vector<ScriptedV4l2Device> devices) override {
    std::lock_guard l(m_);
    devices_.clear();
    for (auto& d : devices) {
      std::string path = d.path;
      devices_[path] = std::make_shared<ScriptedV4l2Device>(std::move(d));
    }
  }

  ScriptedV4l2Stats stats(const std::string& path) override {
    std::lock_guard l(m_);
    return stats_[path];
  }

  std::vector<std::string> video_nodes() override {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (auto& [p, d] : devices_) out.push_back(p);
    return out;
  }
  std::string by_id_name(const std::string& node) override {
    std::lock_guard l(m_);
    auto it = devices_.find(node);
    return it == devices_.end() ? std::string() : it->second->by_id;
  }
  std::string device_path(const std::string& node) override {
    std::lock_guard l(m_);
    auto it = devices_.find(node);
    return it == devices_.end() ? std::string() : it->second->device_path;
  }
  std::string by_id_target(const std::string& name) override {
    std::lock_guard l(m_);
    for (auto& [p, d] : devices_)
      if (!d->by_id.empty() && d->by_id == name) return p;
    return {};
  }

  int open(const std::string& path) override {
    std::lock_guard l(m_);
    auto it = devices_.find(path);
    if (it == devices_.end()) return -ENOENT;
    if (it->second->open_errno) return -it->second->open_errno;
    int fd = next_fd_++;
    Open o;
    o.device = it->second;
    o.path = path;
    fds_[fd] = std::move(o);
    ++stats_[path].opens;
    ++stats_[path].open_fds;
    return fd;
  }
  void close(int fd) override {
    std::lock_guard l(m_);
    auto it = fds_.find(fd);
    if (it == fds_.end()) return;
    --stats_[it->second.path].open_fds;
    fds_.erase(it);
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard l(m_);
    auto it = fds_.find(fd);
    if (it == fds_.end()) return -EBADF;
    Open& o = it->second;
    const ScriptedV4l2Device& d = *o.device;
    auto& st = stats_[o.path];
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(arg);
        std::memset(c, 0, sizeof *c);
        copy_text(c->driver, sizeof c->driver, d.driver);
        copy_text(c->card, sizeof c->card, d.card);
        copy_text(c->bus_info, sizeof c->bus_info, d.bus_info);
        c->device_caps = d.output    ? (V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_READWRITE | V4L2_CAP_STREAMING)
                         : d.capture ? (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING)
                                     : V4L2_CAP_META_CAPTURE;
        c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(arg);
        if (!d.capture || f->index >= d.formats.size()) return -EINVAL;
        f->pixelformat = d.formats[f->index];
        return 0;
      }
      case VIDIOC_G_FMT:
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (d.output) return output_format(request, *f, st);
        if (!d.capture || d.formats.empty()) return -EINVAL;
        uint32_t want = request == VIDIOC_S_FMT ? f->fmt.pix.pixelformat : o.fourcc ? o.fourcc : d.formats[0];
        if (std::find(d.formats.begin(), d.formats.end(), want) == d.formats.end()) want = d.formats[0];
        if (request == VIDIOC_S_FMT) {
          if (o.buffers) return -EBUSY;
          o.fourcc = want;
          st.negotiated_fourcc = want;
        }
        f->fmt.pix.pixelformat = want;
        f->fmt.pix.width = d.width;
        f->fmt.pix.height = d.height;
        f->fmt.pix.bytesperline = d.bytesperline ? d.bytesperline : (want == V4L2_PIX_FMT_YUYV ? d.width * 2 : 0);
        f->fmt.pix.sizeimage = frame_capacity(d);
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (r->memory != V4L2_MEMORY_MMAP) return -EINVAL;
        if (o.streaming) return -EBUSY;
        if (r->count > 0 && o.mapped > 0) return -EBUSY;
        o.buffers = std::min<uint32_t>(r->count, 8);
        r->count = o.buffers;
        o.memory.assign(o.buffers, std::vector<uint8_t>(frame_capacity(d)));
        o.queued.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= o.buffers) return -EINVAL;
        b->length = static_cast<uint32_t>(o.memory[b->index].size());
        b->m.offset = b->index * 0x100000u;
        return 0;
      }
      case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= o.buffers) return -EINVAL;
        o.queued.push_back(b->index);
        return 0;
      }
      case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (!o.streaming || o.queued.empty() || !frame_ready(o)) return -EAGAIN;
        uint32_t index = o.queued.front();
        o.queued.pop_front();
        const auto& frame = d.frames[o.next_frame % d.frames.size()];
        ++o.next_frame;
        auto& mem = o.memory[index];
        size_t n = std::min(frame.size(), mem.size());
        std::memcpy(mem.data(), frame.data(), n);
        b->index = index;
        b->bytesused = static_cast<uint32_t>(n);
        b->flags = 0;
        ++st.frames_dequeued;
        return 0;
      }
      case VIDIOC_STREAMON:
        if (!o.buffers) return -EINVAL;
        o.streaming = true;
        o.started = std::chrono::steady_clock::now();
        ++st.stream_ons;
        return 0;
      case VIDIOC_STREAMOFF:
        o.streaming = false;
        ++st.stream_offs;
        return 0;
      case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(arg);
        if (!d.output || p->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return -EINVAL;
        // The rate is given as the time per frame: 1/30 s is 30 frames a second.
        st.output_fps_numerator = p->parm.output.timeperframe.denominator;
        st.output_fps_denominator = p->parm.output.timeperframe.numerator;
        return 0;
      }
      default:
        return -ENOTTY;
    }
  }

  void* mmap(int fd, size_t length, int64_t offset) override {
    std::lock_guard l(m_);
    auto it = fds_.find(fd);
    if (it == fds_.end()) return nullptr;
    Open& o = it->second;
    size_t index = static_cast<size_t>(offset / 0x100000);
    if (index >= o.memory.size() || length > o.memory[index].size()) return nullptr;
    ++o.mapped;
    ++stats_[o.path].mapped;
    mapped_[o.memory[index].data()] = {fd, o.path};
    return o.memory[index].data();
  }
  void munmap(void* address, size_t) override {
    std::lock_guard l(m_);
    auto it = mapped_.find(address);
    if (it == mapped_.end()) return;
    if (auto f = fds_.find(it->second.first); f != fds_.end()) --f->second.mapped;
    --stats_[it->second.second].mapped;
    mapped_.erase(it);
  }

  long write(int fd, std::span<const uint8_t> bytes) override {
    std::lock_guard l(m_);
    auto it = fds_.find(fd);
    if (it == fds_.end()) return -EBADF;
    const ScriptedV4l2Device& d = *it->second.device;
    if (!d.output) return -EINVAL;
    if (d.write_errno) return -d.write_errno;
    auto& st = stats_[it->second.path];
    ++st.writes;
    st.last_written.assign(bytes.begin(), bytes.end());
    return static_cast<long>(bytes.size());
  }

  int poll_readable(int fd, int timeout_ms) override {
    std::chrono::steady_clock::time_point due;
    {
      std::lock_guard l(m_);
      auto it = fds_.find(fd);
      if (it == fds_.end()) return -EBADF;
      const Open& o = it->second;
      // Without a pace a scripted wait never blocks: a frame is there or it timed out.
      if (!(o.streaming && !o.queued.empty() && frame_ready(o))) return 0;
      if (o.device->frame_interval_us == 0) return 1;
      due = o.started + std::chrono::microseconds(uint64_t(o.device->frame_interval_us) * (o.next_frame + 1));
    }
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (due > limit) {
      std::this_thread::sleep_until(limit);
      return 0;
    }
    std::this_thread::sleep_until(due);
    return 1;
  }

 private:
  struct Open {
    std::shared_ptr<ScriptedV4l2Device> device;
    std::string path;
    uint32_t fourcc = 0;
    uint32_t buffers = 0;
    int mapped = 0;
    bool streaming = false;
    std::vector<std::vector<uint8_t>> memory;
    std::deque<uint32_t> queued;
    size_t next_frame = 0;
    std::chrono::steady_clock::time_point started;
  };

  // The output queue takes whatever size and format it is given, as
  // v4l2loopback does for its writer; nothing is set before S_FMT.
  static int output_format(unsigned long request, v4l2_format& f, ScriptedV4l2Stats& st) {
    if (f.type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return -EINVAL;
    if (request == VIDIOC_S_FMT) {
      if (f.fmt.pix.width == 0 || f.fmt.pix.height == 0) return -EINVAL;
      st.output_fourcc = f.fmt.pix.pixelformat;
      st.output_width = f.fmt.pix.width;
      st.output_height = f.fmt.pix.height;
      st.output_bytesperline = f.fmt.pix.bytesperline;
      st.output_sizeimage = f.fmt.pix.sizeimage;
    }
    f.fmt.pix.pixelformat = st.output_fourcc;
    f.fmt.pix.width = st.output_width;
    f.fmt.pix.height = st.output_height;
    f.fmt.pix.bytesperline = st.output_bytesperline;
    f.fmt.pix.sizeimage = st.output_sizeimage;
    return 0;
  }

  static size_t frame_capacity(const ScriptedV4l2Device& d) {
    size_t largest = static_cast<size_t>(d.width) * d.height * 3;
    for (auto& f : d.frames) largest = std::max(largest, f.size());
    return std::max<size_t>(largest, 4096);
  }
  static bool frame_ready(const Open& o) {
    const auto& d = *o.device;
    if (d.frames.empty()) return false;
    return d.repeat || o.next_frame < d.frames.size();
  }

  std::mutex m_;
  std::map<std::string, std::shared_ptr<ScriptedV4l2Device>> devices_;
  std::map<int, Open> fds_;
  std::map<void*, std::pair<int, std::string>> mapped_;
  std::map<std::string, ScriptedV4l2Stats> stats_;
  int next_fd_ = 100;
};

}  // namespace

std::shared_ptr<V4l2Io> kernel_v4l2_io() {
  static auto io = std::make_shared<KernelIo>();
  return io;
}

std::shared_ptr<ScriptedV4l2Io> scripted_v4l2_io(std::vector<ScriptedV4l2Device> devices) {
  return std::make_shared<Scripted>(std::move(devices));
}

}  // namespace vantora::platform
